/*
 * Measures the first column of a help page, then has CLI11's formatter print the page at that
 * width.
 */
#include "host/scripting/HelpFormatter.h"

#include <algorithm>

namespace tarn {

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
  // A copy takes the width, since this method is const and each page needs its own. The qualified
  // call below avoids recursion, yet still reaches the overrides here.
  HelpFormatter sized(*this);
  sized.column_width(columnWidth(*app));
  std::string help = sized.CLI::Formatter::make_help(app, std::move(name), mode);
  while (help.ends_with("\n\n")) help.pop_back();
  return help;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  std::string opts;
  // A flag has type size 0 and shows no value name.
  if (option->get_type_size() != 0 && !option->get_type_name().empty())
    opts += " " + option->get_type_name();
  if (option->get_expected_max() == CLI::detail::expected_max_vector_size) opts += " ...";
  if (option->get_required()) opts += " REQUIRED";
  return opts;
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
  std::string footer = app->get_footer();
  // A footer of line breaks alone is erased whole, as npos then serves as the count.
  footer.erase(0, footer.find_first_not_of('\n'));
  return footer.empty() ? footer : footer + "\n";
}

size_t HelpFormatter::columnWidth(const CLI::App& app) const {
  constexpr size_t indentAndGap = 4;
  size_t widest = 0;
  for (const CLI::Option* option : app.get_options()) {
    const std::string name =
        option->get_positional() ? option->get_name(true, false) : option->get_name(false, true);
    // Uses the same text that gets printed, so the two cannot differ.
    widest = std::max(widest, name.size() + make_option_opts(option).size());
  }
  // The empty filter lists all subcommands, not only parsed ones.
  for (const CLI::App* subcommand : app.get_subcommands({}))
    widest = std::max(widest, subcommand->get_name().size());
  return widest + indentAndGap;
}

}  // namespace tarn
