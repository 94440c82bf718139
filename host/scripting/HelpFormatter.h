#pragma once
// The layout of the host's help pages: CLI11's, with the description column placed past the
// longest option of each page, the options shown by their value's name alone, and no blank
// lines beyond one before the footer.
//
//   CLI::App app("", "mailer");
//   app.formatter(std::make_shared<HelpFormatter>());
//   app.help();   // "Usage: mailer [OPTIONS] ..." with the columns fitted to the page

#include <CLI/CLI.hpp>

#include <string>

namespace tarn {

class HelpFormatter final : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_footer(const CLI::App* app) const override;

 private:
  // The widest first column of the page, with room for two spaces and the indent.
  size_t columnWidth(const CLI::App& app) const;
};

}  // namespace tarn
