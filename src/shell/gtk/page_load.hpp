// Where a window's page loading stands, as one value, and how it moves. The window's own loads
// count from their request on: WebKit reports a load only once it has started, and until then a
// finish belongs to the load the request replaces. Pure: the window applies the effects.
#pragma once

namespace tidewell_desktop::shell::gtk {

enum class PageLoad {
  // The window's first page: scripts wait for it, since one evaluated before it is committed
  // runs in the empty document it replaces.
  FirstPageRequested,
  FirstPageLoading,
  // A page is shown (or on its way); scripts run at once. Requested: one of the window's own
  // loads was asked for and has not started.
  PageShown,
  PageRequested,
  // A page that gets what was kept for it once it has loaded: the page shown coming back from
  // scratch (its web process died, or a reload), or the page asked for when a script was kept
  // right after the request.
  RestoringRequested,
  Restoring,
};

enum class PageLoadEvent {
  NewPageRequested,  // the window loads another address
  ReloadRequested,   // the window loads its page again
  ProcessDied,       // the page's web process died; the page is loaded again
  ScriptKept,        // an eval_and_keep script came
  Started,           // WebKit started a main-frame load
  Finished,          // WebKit finished one
};

enum class PageLoadEffect {
  None,
  ForgetKeptScript,    // another page: what was kept belonged to the old one
  RunWaitingScripts,   // the first page is there
  EvaluateKeptScript,  // the page is back
  // Not now: evaluated now the kept script would run in the page a requested load is about to
  // replace; the requested page gets it once it has loaded.
  KeepForRequestedPage,
};

struct PageLoadStep {
  PageLoad next{};
  PageLoadEffect effect = PageLoadEffect::None;
  friend bool operator==(const PageLoadStep&, const PageLoadStep&) = default;
};

[[nodiscard]] PageLoadStep next_page_load(PageLoad now, PageLoadEvent event);

// Whether scripts handed to the page wait for the first page.
[[nodiscard]] constexpr bool scripts_wait(PageLoad load) {
  return load == PageLoad::FirstPageRequested || load == PageLoad::FirstPageLoading;
}

}  // namespace tidewell_desktop::shell::gtk
