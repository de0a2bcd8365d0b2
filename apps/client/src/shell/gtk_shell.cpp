// The window shell on GTK 3 and WebKitGTK 4.1.

#include "corvantique_client_lib/shell/shell.hpp"

#include "shared_types/log.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <string_view>

namespace corvantique_client_lib::shell {
namespace {

namespace log = shared_types::log;
constexpr std::string_view kTarget = "corvantique_client_lib::shell";
constexpr const char* kHandlerName = "corvantique";

// Installed into every page before its own scripts. Answers come back as
// {ok, value} or {ok: false, error} so that a failure rejects the page's
// promise with the plain failure string.
constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvantique;
  if (!channel) return;
  const call = (message) => channel.postMessage(message).then((answer) => {
    if (answer && answer.ok === true) return answer.value;
    throw (answer ? answer.error : 'no answer');
  });
  const bridge = Object.freeze({
    invoke: (command, args) => call({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args }),
    appVersion: () => call({ kind: 'version' }),
    setDarkWindow: () => call({ kind: 'dark' }),
  });
  Object.defineProperty(window, '__CORVANTIQUE_SHELL__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();)JS";

GdkPixbuf* pixbuf_from_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// The app's own page: the embedded assets under the custom scheme.
std::string app_origin() { return std::string(kScheme) + "://" + kSchemeHost + "/"; }

bool is_app_page(const char* uri) {
  if (uri == nullptr) return false;
  const std::string origin = app_origin();
  return std::string_view(uri).substr(0, origin.size()) == origin;
}

bool opens_outside(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:"})
    if (uri.size() > scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) return true;
  return false;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void finish_reply(WebKitScriptMessageReply* reply, JSCContext* context, const nlohmann::json& envelope) {
  const std::string text = json_text(envelope);
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

struct Shell::Impl {
  ShellConfig config;
  Shell* owner = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GdkPixbuf* icon = nullptr;
  int exit_code = 0;
  bool ready_done = false;
  bool loop_running = false;
  std::atomic<bool> dark{false};
  std::unique_ptr<pick::Dialogs> native_dialogs;

  ~Impl() {
    if (icon != nullptr) g_object_unref(icon);
    if (window != nullptr) gtk_widget_destroy(window);
  }

  void set_dark() {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    dark = true;
  }

  // The custom scheme: every request answered from the asset table.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_asset(self->config.assets, path != nullptr ? path : "/");
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the embedded page is missing");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = asset->body.size();
    GBytes* bytes = g_bytes_new(asset->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", self->config.csp.c_str());
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A message from the bridge. The reply is kept until the command answers,
  // which may be on another thread: the answer is brought back to the loop.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCContext* context = jsc_value_get_context(message);
    // Only the app's own page may call: the script is injected nowhere else,
    // and a page that got hold of the channel otherwise is refused here.
    if (self->view == nullptr || !is_app_page(webkit_web_view_get_uri(self->view))) {
      log::warn(kTarget, "вызов моста не со своей страницы — отказ");
      finish_reply(reply, context, nlohmann::json{{"ok", false}, {"error", "the shell answers only its own page"}});
      return TRUE;
    }
    nlohmann::json parsed;
    {
      char* text = jsc_value_to_json(message, 0);
      parsed = nlohmann::json::parse(text != nullptr ? text : "null", nullptr, false);
      g_free(text);
    }
    auto answer_now = [&](const Answer& answer) {
      nlohmann::json envelope = answer ? nlohmann::json{{"ok", true}, {"value", *answer}}
                                       : nlohmann::json{{"ok", false}, {"error", answer.error()}};
      finish_reply(reply, context, envelope);
    };
    const std::string kind = parsed.is_object() && parsed.contains("kind") && parsed["kind"].is_string()
                                 ? parsed["kind"].get<std::string>()
                                 : "";
    if (kind == "version") {
      answer_now(nlohmann::json(self->config.version));
      return TRUE;
    }
    if (kind == "dark") {
      self->set_dark();
      answer_now(nlohmann::json(nullptr));
      return TRUE;
    }
    if (kind != "invoke" || !parsed.contains("command") || !parsed["command"].is_string()) {
      answer_now(tl::unexpected(std::string("the shell cannot read this call")));
      return TRUE;
    }
    const std::string command = parsed["command"].get<std::string>();
    const nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();

    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    Shell* shell = self->owner;
    auto once = std::make_shared<std::atomic<bool>>(false);
    Reply deliver = [shell, reply, context, once](Answer answer) {
      if (once->exchange(true)) return;
      shell->post([reply, context, answer = std::move(answer)] {
        nlohmann::json envelope = answer ? nlohmann::json{{"ok", true}, {"value", *answer}}
                                         : nlohmann::json{{"ok", false}, {"error", answer.error()}};
        finish_reply(reply, context, envelope);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    };
    const bool known = self->config.invoke && self->config.invoke(command, args, deliver);
    if (!known) deliver(tl::unexpected("command " + command + " not found"));
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->config.on_close_request && self->config.on_close_request(*self->owner)) {
      gtk_widget_hide(self->window);
      return TRUE;
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->view = nullptr;
    if (self->loop_running) gtk_main_quit();
  }

  // Navigations stay on the app's page; one elsewhere goes to the system's
  // browser instead, and a new window is never opened here.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* self = static_cast<Impl*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (uri != nullptr && opens_outside(uri) && self->config.open_external) self->config.open_external(uri);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_FINISHED && self->config.on_page_loaded) self->config.on_page_loaded(*self->owner);
  }

  static gboolean on_loop_ready(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->ready_done) {
      self->ready_done = true;
      if (self->config.on_ready) self->config.on_ready(*self->owner);
    }
    return G_SOURCE_REMOVE;
  }
};

namespace {

// Blocking dialogs for pool threads: each opens on the loop's thread and the
// caller waits for the answer.
class NativeDialogs final : public pick::Dialogs {
 public:
  explicit NativeDialogs(Shell& shell, GtkWidget*& window) : shell_(shell), window_(window) {}

  pick::Choice choose_folder() override { return ask(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, ""); }
  pick::Choice choose_save_file(std::string_view suggested) override {
    return ask(GTK_FILE_CHOOSER_ACTION_SAVE, std::string(suggested));
  }

 private:
  struct Pending {
    std::promise<pick::Choice> answer;
    GtkFileChooserNative* dialog = nullptr;
  };

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    pick::Choice choice = pick::Cancelled{};
    if (response == GTK_RESPONSE_ACCEPT) {
      GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
      if (file != nullptr) {
        char* path = g_file_get_path(file);
        if (path != nullptr) {
          choice = std::filesystem::path(path);
        } else {
          char* uri = g_file_get_uri(file);
          choice = pick::NotAPath{uri != nullptr ? uri : ""};
          g_free(uri);
        }
        g_free(path);
        g_object_unref(file);
      }
    }
    pending->answer.set_value(std::move(choice));
    g_object_unref(pending->dialog);
    delete pending;
  }

  pick::Choice ask(GtkFileChooserAction action, std::string suggested) {
    auto* pending = new Pending;
    auto future = pending->answer.get_future();
    shell_.post([this, pending, action, suggested] {
      GtkWindow* parent = window_ != nullptr ? GTK_WINDOW(window_) : nullptr;
      pending->dialog = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
      if (!suggested.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(pending->dialog), suggested.c_str());
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(pending->dialog), TRUE);
      g_signal_connect(pending->dialog, "response", G_CALLBACK(on_response), pending);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
    });
    return future.get();
  }

  Shell& shell_;
  GtkWidget*& window_;
};

}  // namespace

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() = default;

tl::expected<std::unique_ptr<Shell>, std::string> Shell::build(ShellConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(std::string("no display could be opened"));

  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  if (!impl->config.tray) impl->config.tray = make_indicator_tray();
  Impl* self = impl.get();

  // One web context per shell, so the scheme is registered once for it.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, &Impl::on_scheme_request, self, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  self->content = webkit_user_content_manager_new();
  const std::string own_pages = app_origin() + "*";
  const gchar* const allowed[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(self->content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(self->content, kHandlerName, nullptr);
  g_signal_connect(self->content, "script-message-with-reply-received::corvantique", G_CALLBACK(&Impl::on_message),
                   self);

  self->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", self->content, nullptr));
  g_object_unref(context);
  g_object_unref(self->content);
  WebKitSettings* settings = webkit_web_view_get_settings(self->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  const GdkRGBA background{0x0f / 255.0, 0x12 / 255.0, 0x16 / 255.0, 1.0};
  webkit_web_view_set_background_color(self->view, &background);
  g_signal_connect(self->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), self);
  g_signal_connect(self->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), self);

  self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const WindowConfig& w = self->config.window;
  gtk_window_set_title(GTK_WINDOW(self->window), w.title.c_str());
  gtk_window_set_role(GTK_WINDOW(self->window), w.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(self->window), w.width, w.height);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(self->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (self->config.icon_png) {
    self->icon = pixbuf_from_png(*self->config.icon_png);
    if (self->icon != nullptr) gtk_window_set_icon(GTK_WINDOW(self->window), self->icon);
  }
  // The window is always dark, whatever the page's theme.
  self->set_dark();
  gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
  g_signal_connect(self->window, "delete-event", G_CALLBACK(&Impl::on_delete), self);
  g_signal_connect(self->window, "destroy", G_CALLBACK(&Impl::on_destroy), self);

  auto shell = std::unique_ptr<Shell>(new Shell(std::move(impl)));
  shell->impl_->owner = shell.get();
  shell->impl_->native_dialogs = std::make_unique<NativeDialogs>(*shell, shell->impl_->window);
  return shell;
}

int Shell::run() {
  Impl& s = *impl_;
  const std::string start = std::string(kScheme) + "://" + kSchemeHost + "/index.html";
  if (s.view != nullptr) webkit_web_view_load_uri(s.view, start.c_str());
  if (s.window != nullptr) gtk_widget_show_all(s.window);
  g_idle_add(&Impl::on_loop_ready, &s);
  s.loop_running = true;
  gtk_main();
  s.loop_running = false;
  if (s.config.on_exit) s.config.on_exit(*this);
  return s.exit_code;
}

void Shell::post(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool Shell::request_exit(int code) {
  Impl& s = *impl_;
  s.exit_code = code;
  if (!s.loop_running) return false;
  if (s.window != nullptr) {
    gtk_widget_destroy(s.window);  // on_destroy ends the loop
  } else {
    gtk_main_quit();
  }
  return true;
}

void Shell::show_main_window() {
  Impl& s = *impl_;
  if (s.window == nullptr) return;
  gtk_widget_show_all(s.window);
  gtk_window_present(GTK_WINDOW(s.window));
}

void Shell::hide_main_window() {
  if (impl_->window != nullptr) gtk_widget_hide(impl_->window);
}

bool Shell::main_window_visible() const { return impl_->window != nullptr && gtk_widget_get_visible(impl_->window); }

void Shell::request_close() {
  Impl& s = *impl_;
  if (s.window == nullptr) return;
  // What the window manager's close button does: a delete event, then the
  // default destroy unless a handler stops it.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(s.window)));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

bool Shell::has_default_icon() const { return impl_->icon != nullptr; }

bool Shell::create_tray(TrayConfig config) {
  if (impl_->config.tray == nullptr) return false;
  return impl_->config.tray->create(config);
}

bool Shell::dark_window() const { return impl_->dark; }

void Shell::run_script(const std::string& body, std::function<void(Answer)> done) {
  Impl& s = *impl_;
  if (s.view == nullptr) {
    done(tl::unexpected(std::string("no window")));
    return;
  }
  auto* callback = new std::function<void(Answer)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      s.view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Answer)>> cb(static_cast<std::function<void(Answer)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "script failed";
          if (error != nullptr) g_error_free(error);
          (*cb)(tl::unexpected(text));
          return;
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        nlohmann::json parsed = json != nullptr ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json(nullptr);
        g_free(json);
        g_object_unref(value);
        (*cb)(parsed);
      },
      callback);
}

std::optional<std::string> Shell::screenshot_png() const {
  if (impl_->window == nullptr) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(impl_->window);
  if (gdk_window == nullptr) return std::nullopt;
  // The screen's pixels where the window is, as the user would see them.
  gint x = 0, y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  const int width = gdk_window_get_width(gdk_window);
  const int height = gdk_window_get_height(gdk_window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  if (shot == nullptr) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(shot, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(shot);
  if (!saved) return std::nullopt;
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

pick::Dialogs& Shell::dialogs() { return *impl_->native_dialogs; }

}  // namespace corvantique_client_lib::shell
