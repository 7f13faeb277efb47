#include "shell/gtk/navigation_policy.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/gtk/link_opener.hpp"
#include "shell/gtk/local_port_rules.hpp"
#include "shell/gtk/network_proxy.hpp"
#include "shell/origin_grant.hpp"
#include "shell/refusal_log.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::navigation";
constexpr const char* kPolicyKey = "tidewell-navigation-policy";
// Navigation requests remembered for their gesture until their load starts.
constexpr std::size_t kRememberedRequests = 16;
// Returns to the page left from the back-forward cache within a minute. A frame given one click
// keeps it there and can move the window away again at once: 941 returns in 30 s cost 7 s of
// the UI process's time. Past these the page is loaded anew, where the frame has no click.
constexpr std::size_t kMaxCachedReturnsPerMinute = 3;

struct Request {
  std::string uri;
  bool user_gesture = false;
  // Asked for by a server's redirect, not by whoever made the navigation.
  bool redirect = false;
};

struct Policy {
  std::set<std::string, std::less<>> origins{std::string(kBuiltinContentOrigin)};
  // Addresses without an origin (about:blank, data:) the native side loaded itself.
  std::set<std::string, std::less<>> addresses;
  std::deque<Request> requests;
  RefusalLog refusal_log;
  // The last page of the window's own that the main frame showed.
  std::string last_own_page;
  // The returns to it, while it is the page shown and loaded anew only by them.
  std::deque<std::chrono::steady_clock::time_point> cached_returns;
  bool returning = false;
  bool reload_logged = false;
};

Policy* policy_of(WebKitWebView* view) { return static_cast<Policy*>(g_object_get_data(G_OBJECT(view), kPolicyKey)); }

void log_refusal(Policy& policy, const std::string& what) {
  switch (policy.refusal_log.count(RefusalLog::Clock::now())) {
    case RefusalLog::Verdict::Log:
      return log::warn(kLogTarget, what);
    case RefusalLog::Verdict::LogQuietFromNow:
      return log::warn(kLogTarget, "Refusing more navigations away from this window without logging them for a minute");
    case RefusalLog::Verdict::Quiet:
      return;
  }
}

// The latest navigation request for `uri`, taken off the list; a request never seen has neither
// a gesture nor a redirect.
Request take_request(Policy& policy, const std::string& uri) {
  const auto found = std::find_if(policy.requests.rbegin(), policy.requests.rend(),
                                  [&](const Request& request) { return request.uri == uri; });
  if (found == policy.requests.rend()) return {uri};
  Request request = std::move(*found);
  policy.requests.erase(std::next(found).base());
  return request;
}

// A redirect carries the gesture of the click it answers, but the person chose the first
// address, not where its server sends them.
bool opens_externally(const Request& request) { return request.user_gesture && !request.redirect; }

bool admitted(const Policy& policy, const std::string& uri) {
  return policy.origins.contains(url_origin(uri)) || policy.addresses.contains(uri);
}

// Which frame a navigation targets is not reported when it is asked for, so its gesture is kept
// until its response, which says whether it is the main frame's page. The main frame's page
// from elsewhere is not taken: the page shown stays as it was.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer /*unused*/) {
  auto* policy = policy_of(view);
  if (policy == nullptr) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || admitted(*policy, uri)) return FALSE;
    if (policy->requests.size() == kRememberedRequests) policy->requests.pop_front();
    policy->requests.push_back({uri, webkit_navigation_action_is_user_gesture(action) != FALSE,
                                webkit_navigation_action_is_redirect(action) != FALSE});
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response) == FALSE) return FALSE;
  const char* final_uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
  const char* requested = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const std::string uri = final_uri != nullptr ? final_uri : "";
  if (uri.empty() || admitted(*policy, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  // The response's own request is the redirected one already: the redirect is known from the
  // navigation WebKit asked about for it.
  const Request request = take_request(*policy, uri);
  const bool redirected = request.redirect || (requested != nullptr && uri != requested);
  if (is_web_address(uri) && opens_externally(request) && !redirected) {
    if (take_link_slot(view)) open_externally(uri);
    return TRUE;
  }
  // The address stays out of the log: it may carry tokens.
  log_refusal(*policy, std::string("Refused a navigation of the main window away from its own pages (") +
                           (redirected            ? "a redirect"
                            : is_web_address(uri) ? "no user gesture"
                                                  : "not a web address") +
                           ")");
  return TRUE;
}

// A load elsewhere that never got a response (no such host, refused) would put WebKit's error
// page for that address in place of the page shown.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent /*event*/, const gchar* failing_uri, GError* /*error*/,
                        gpointer /*unused*/) {
  auto* policy = policy_of(view);
  if (policy == nullptr || failing_uri == nullptr || admitted(*policy, failing_uri)) return FALSE;
  const std::string uri = failing_uri;
  const Request request = take_request(*policy, uri);
  if (is_web_address(uri) && opens_externally(request)) {
    if (take_link_slot(view)) open_externally(uri);
  } else if (request.redirect) {
    log_refusal(*policy, "Refused a navigation of the main window away from its own pages (a redirect)");
  }
  return TRUE;
}

// An address without an origin (about:blank, about:srcdoc) is loaded in place without a
// response to decide on, so only its commit shows that another frame moved the window there:
// the window goes back to its own page, from the back-forward cache where it can.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*unused*/) {
  auto* policy = policy_of(view);
  if (policy == nullptr || event != WEBKIT_LOAD_COMMITTED) return;
  const char* committed = webkit_web_view_get_uri(view);
  if (committed == nullptr) return;
  if (admitted(*policy, committed)) {
    if (!policy->returning) {
      policy->cached_returns.clear();
      policy->reload_logged = false;
    }
    policy->returning = false;
    policy->last_own_page = committed;
    return;
  }
  log_refusal(*policy, "Refused a navigation of the main window away from its own pages (not a web address)");
  WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  // Only the very page it left: a replaced entry leaves an older page of its own behind it.
  const char* back_uri = back != nullptr ? webkit_back_forward_list_item_get_uri(back) : nullptr;
  const auto now = std::chrono::steady_clock::now();
  auto& returns = policy->cached_returns;
  while (!returns.empty() && now - returns.front() >= std::chrono::minutes(1)) returns.pop_front();
  if (returns.empty()) policy->reload_logged = false;
  const bool cached = returns.size() < kMaxCachedReturnsPerMinute;
  if (back_uri != nullptr && policy->last_own_page == back_uri && cached) {
    returns.push_back(now);
    policy->returning = true;
    webkit_web_view_go_to_back_forward_list_item(view, back);
  } else if (back_uri != nullptr && policy->last_own_page == back_uri) {
    policy->returning = true;
    if (!policy->reload_logged) {
      policy->reload_logged = true;
      log::warn(kLogTarget, "A frame keeps moving the main window away from its page; loading the page anew");
    }
    load_when_network_rules_ready(view, policy->last_own_page);
  } else if (auto held = held_back_load(view)) {
    load_when_network_rules_ready(view, *held);  // the page the window is going to stays the one it gets
  } else if (!policy->last_own_page.empty()) {
    load_when_network_rules_ready(view, policy->last_own_page);
  }
}

}  // namespace

std::string url_origin(std::string_view url) {
  const std::string text(url);
  glib::Error error;
  const glib::Uri parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, error.out()));
  if (!parsed) return {};
  const std::string scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  if (host == nullptr || *host == '\0') return {};
  if (scheme != "http" && scheme != "https" && scheme != "tidewell") return {};
  std::string lower_host = host;
  std::transform(lower_host.begin(), lower_host.end(), lower_host.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<gchar>(c))); });
  std::string origin = scheme + "://" + lower_host;
  const int port = g_uri_get_port(parsed.get());
  const bool default_port = port == -1 || (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  // Appended piece by piece: GCC 12 warns (-Wrestrict, a false positive) on `":" + std::to_string(port)`.
  if (!default_port) origin.append(":").append(std::to_string(port));
  return origin;
}

void keep_main_frame_on_own_origins(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kPolicyKey, new Policy(),
                         [](gpointer data) { delete static_cast<Policy*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void admit_main_frame_origin(WebKitWebView* view, std::string_view url) {
  auto* policy = policy_of(view);
  if (policy == nullptr) return;
  auto origin = url_origin(url);
  if (!origin.empty()) {
    policy->origins.insert(std::move(origin));
  } else {
    policy->addresses.insert(std::string(url));
  }
}

}  // namespace tidewell_desktop::shell::gtk
