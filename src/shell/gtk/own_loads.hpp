// The window's own loads and reloads (a reload key, the agent coming back, a page asked for
// again) leave the page shown without its "leave this page?" question: the page's beforeunload
// handler is answered "leave" and nothing is shown. The person's own navigations inside the page
// (links, forms, the page's scripts) keep the question, as WebKit asks it.
#pragma once

#include <webkit2/webkit2.h>

namespace tidewell_desktop::shell::gtk {

// Installs the answer on `view`. UI thread.
void leave_pages_for_own_loads(WebKitWebView* view);

// The view is about to load or reload a page of the window's own accord: the page it leaves is
// not asked. Holds until that load has started. UI thread.
void leaving_for_own_load(WebKitWebView* view);

}  // namespace tidewell_desktop::shell::gtk
