#include "shell/gtk/page_load.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

using Effect = PageLoadEffect;
using Event = PageLoadEvent;

bool first_page(PageLoad load) { return scripts_wait(load); }

}  // namespace

PageLoadStep next_page_load(PageLoad now, PageLoadEvent event) {
  switch (event) {
    case Event::NewPageRequested:
      // Another page, not the one coming back; the first page is whatever loads first.
      return {first_page(now) ? PageLoad::FirstPageRequested : PageLoad::PageRequested};
    case Event::ReloadRequested:
      return {first_page(now) ? PageLoad::FirstPageRequested : PageLoad::RestoringRequested};
    case Event::ProcessDied:
      // The reload is asked for through the network rules; the request stands as it was.
      if (first_page(now)) return {now};
      return {now == PageLoad::PageShown || now == PageLoad::Restoring ? PageLoad::Restoring
                                                                       : PageLoad::RestoringRequested};
    case Event::ScriptKept:
      if (now == PageLoad::PageRequested || now == PageLoad::RestoringRequested) {
        return {PageLoad::RestoringRequested, Effect::KeepForRequestedPage};
      }
      return {now};
    case Event::Started:
      switch (now) {
        case PageLoad::FirstPageRequested:
        case PageLoad::FirstPageLoading:
          // The first page's load carries what was kept for it before it came.
          return {PageLoad::FirstPageLoading};
        case PageLoad::PageShown:
        case PageLoad::PageRequested:
          return {PageLoad::PageShown, Effect::ForgetKeptScript};
        case PageLoad::RestoringRequested:
        case PageLoad::Restoring:
          return {PageLoad::Restoring};
      }
      break;
    case Event::Finished:
      // The finish of a load that a newer request replaced is not the page waited for.
      if (now == PageLoad::FirstPageLoading) return {PageLoad::PageShown, Effect::RunWaitingScripts};
      if (now == PageLoad::Restoring) return {PageLoad::PageShown, Effect::EvaluateKeptScript};
      return {now};
  }
  return {now};
}

}  // namespace tidewell_desktop::shell::gtk
