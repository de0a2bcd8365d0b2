/*
 * Runs the UI's named commands against the services and delivers each answer through a reply
 * callback. dispatch checks the name and starts a task; the task calls run, which validates
 * arguments and picks the service. Work that may wait, such as endpoint exchanges, server starts
 * and dialogs, goes through runtime_.blocking, and flatten merges its outcome with the command's
 * own. Failures travel as text in the Answer, and exceptions are turned into such text before the
 * reply is called.
 */
#include "corvantique_client_lib/lib/dispatch.hpp"

#include "corvantique_client_lib/paths/commands.hpp"
#include "corvantique_client_lib/power/power_off.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace corvantique_client_lib::lib {
namespace {

using nlohmann::json;

// The shell's own argument failure.
std::string argument_failure(std::string_view command, std::string_view name, std::string_view problem) {
  return "invalid arguments of " + std::string(command) + ": `" + std::string(name) + "` " + std::string(problem);
}

// A present null is reported as "must be a string", not as missing. An empty string passes, so a
// service that needs content has to check for it.
tl::expected<std::string, std::string> string_arg(std::string_view command, const json& args, const char* name) {
  if (!args.is_object() || !args.contains(name)) return tl::unexpected(argument_failure(command, name, "is missing"));
  const json& value = args.at(name);
  if (!value.is_string()) return tl::unexpected(argument_failure(command, name, "must be a string"));
  return value.get<std::string>();
}

// Keeps an absent value apart from an empty text: the first becomes null, the second "".
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Blocking work answers the command's own value; an abnormal end becomes
// "<key>|<text>", or the text alone when there is no key.
Answer flatten(tl::expected<Answer, std::string> done, std::string_view dropped_key) {
  // Just the outer error gets the key. A failure the command itself returned sits inside done's
  // value and passes through unchanged.
  if (!done) return tl::unexpected(dropped_key.empty() ? done.error() : std::string(dropped_key) + "|" + done.error());
  return std::move(*done);
}

}  // namespace

// False means the name is unknown and reply will not be called; true means the answer follows
// later from the task.
bool Dispatcher::dispatch(std::string_view command, const json& args, Reply reply) {
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return false;
  // The name is copied into a string and args by value, because the task can run after the
  // caller's view and object are gone.
  runtime_.spawn([this, name = std::string(command), args, reply = std::move(reply)] {
    Answer answer;
    try {
      answer = run(name, args);
    } catch (...) {
      answer = tl::unexpected(abnormal_end_text(std::current_exception()));
    }
    // Called outside the try, so an exception from the callback itself cannot lead to a second
    // reply.
    reply(std::move(answer));
  });
  return true;
}

// Arguments are checked before blocking work is started, so a bad call is answered at once.
Answer Dispatcher::run(std::string_view command, const json& args) {
  // The closures below capture s by reference, which binds to services_ itself and not to this
  // local name; the Dispatcher must therefore outlive the work it starts.
  auto& s = services_;
  if (command == "send") {
    if (!args.is_object() || !args.contains("request"))
      return tl::unexpected(argument_failure(command, "request", "is missing"));
    if (!args.at("request").is_object())
      return tl::unexpected(argument_failure(command, "request", "must be an object"));
    json request = args.at("request");
    return flatten(runtime_.blocking<Answer>([&s, request] { return s.endpoint.send(request); }),
                   "endpoint.task_dropped");
  }
  if (command == "list_outputs")
    return flatten(runtime_.blocking<Answer>([&s] { return s.endpoint.list_outputs(); }), "endpoint.task_dropped");
  if (command == "endpoint_info")
    return flatten(runtime_.blocking<Answer>([&s] { return s.endpoint.endpoint_info(); }), "endpoint.task_dropped");
  if (command == "ensure_local_server") {
    auto url = string_arg(command, args, "url");
    if (!url) return tl::unexpected(url.error());
    return flatten(runtime_.blocking<Answer>([&s, url = *url]() -> Answer {
      // Success carries no value, so the UI gets null.
      auto done = s.supervisor.ensure(url);
      if (!done) return tl::unexpected(done.error());
      return json(nullptr);
    }),
                   "server.task_dropped");
  }
  if (command == "pick_folder") {
    auto url = string_arg(command, args, "url");
    if (!url) return tl::unexpected(url.error());
    return flatten(runtime_.blocking<Answer>(
                       [&s, url = *url]() -> Answer { return pick::pick_folder(url, s.dialogs).map(optional_text); }),
                   "");
  }
  if (command == "save_scan_errors") {
    auto text = string_arg(command, args, "text");
    if (!text) return tl::unexpected(text.error());
    // The text is copied into the closure, as the work runs apart from this frame. The empty key
    // means an abnormal end is reported by its text alone.
    return flatten(runtime_.blocking<Answer>([&s, text = *text]() -> Answer {
      return pick::save_scan_errors(text, s.dialogs).map(optional_text);
    }),
                   "");
  }
  if (command == "save_playlist") {
    auto text = string_arg(command, args, "text");
    if (!text) return tl::unexpected(text.error());
    auto name = string_arg(command, args, "name");
    if (!name) return tl::unexpected(name.error());
    return flatten(runtime_.blocking<Answer>([&s, text = *text, name = *name]() -> Answer {
      return pick::save_playlist(text, name, s.dialogs).map(optional_text);
    }),
                   "");
  }
  if (command == "open_data_dir") return paths::open_data_dir(s.host, s.programs).map([] { return json(nullptr); });
  // The last return below takes any name not matched before it, so a name added to kCommands needs
  // its own branch above that point, or it would reach power_off.
  if (command == "shell_data_dir") return paths::shell_data_dir(s.host).map([](std::string p) { return json(p); });
  // power_off
  return power::power_off(s.programs).map([] { return json(nullptr); });
}

}  // namespace corvantique_client_lib::lib
