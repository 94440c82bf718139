// A made-up application whose command classes live in a module (tests/command_module.cpp): the
// registry knows them before the module loads, loads it once when the first is made, from
// whichever thread, and makes the application's stand-in, told why, when it cannot.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/scripting/CommandRegistry.h"

namespace tarn {
namespace {

// Replies with why the module could not give the class.
class unavailableCommand : public ScriptCommand {
 public:
  explicit unavailableCommand(std::string problem) : problem_(std::move(problem)) {}
  ScriptResult performDefaultImplementation() override { return "unavailable: " + problem_; }

 private:
  std::string problem_;
};

std::unique_ptr<ScriptCommand> unavailable(const std::string& problem) {
  return std::make_unique<unavailableCommand>(problem);
}

std::string replyOf(const CommandRegistry& registry, std::string_view className) {
  std::unique_ptr<ScriptCommand> command = registry.makeCommand(className);
  if (!command) return "no class";
  return std::get<std::string>(command->performDefaultImplementation());
}

constexpr std::string_view greeterClasses[] = {"sayHello", "sayGoodbye"};

constexpr CommandModule greeterModule = {
    {"greeter", TARN_COMMAND_MODULE, "greeterRegisterCommands"}, greeterClasses, unavailable};
constexpr CommandModule missingModule = {
    {"greeter", "no-such-module.so", "greeterRegisterCommands"}, greeterClasses, unavailable};
constexpr CommandModule moduleWithoutTheEntry = {
    {"greeter", TARN_COMMAND_MODULE, "greeterRegistersNothing"}, greeterClasses, unavailable};

TEST(CommandModule, IsLoadedOnceWhenItsFirstClassIsMadeAndRegistersItsClasses) {
  CommandRegistry registry;
  registry.registerModuleClasses(greeterModule);
  EXPECT_TRUE(registry.hasClass("sayHello"));
  EXPECT_TRUE(registry.hasClass("sayGoodbye"));

  std::vector<std::string> replies(8);
  std::vector<std::thread> threads;
  for (std::string& reply : replies)
    threads.emplace_back([&registry, &reply] { reply = replyOf(registry, "sayHello"); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& reply : replies)
    EXPECT_EQ(reply, "Hello from a module (its entry ran 1 time)");
  // A class of the module that its entry does not register.
  EXPECT_EQ(replyOf(registry, "sayGoodbye"), "unavailable: it registers no class sayGoodbye");
  // Another registry of the module's classes: the module is loaded once in the process.
  CommandRegistry another;
  another.registerModuleClasses(greeterModule);
  EXPECT_EQ(replyOf(another, "sayHello"), "Hello from a module (its entry ran 1 time)");
}

TEST(CommandModule, ThatCannotLoadGivesTheStandInWhy) {
  struct Case {
    const char* name;
    const CommandModule& module;
    std::string reply;
  } cases[] = {
      {"no such file", missingModule,
       "unavailable: " TARN_TEST_FOLDER
       "/no-such-module.so: cannot open shared object file: No such file or directory"},
      {"no such entry", moduleWithoutTheEntry,
       "unavailable: " TARN_TEST_FOLDER "/" TARN_COMMAND_MODULE
       ": undefined symbol: greeterRegistersNothing"},
  };
  for (const Case& c : cases) {
    CommandRegistry registry;
    registry.registerModuleClasses(c.module);
    EXPECT_EQ(replyOf(registry, "sayHello"), c.reply) << c.name;
  }
}

}  // namespace
}  // namespace tarn
