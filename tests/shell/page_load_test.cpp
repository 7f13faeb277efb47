// The window's page loading as one state value: every phase under every event.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "shell/gtk/page_load.hpp"

namespace tidewell_desktop::shell::gtk {

void PrintTo(PageLoad load, std::ostream* out) {
  constexpr const char* kNames[] = {"FirstPageRequested", "FirstPageLoading",   "PageShown",
                                    "PageRequested",      "RestoringRequested", "Restoring"};
  *out << kNames[static_cast<int>(load)];
}
void PrintTo(PageLoadEvent event, std::ostream* out) {
  constexpr const char* kNames[] = {"NewPageRequested", "ReloadRequested", "ProcessDied",
                                    "ScriptKept",       "Started",         "Finished"};
  *out << kNames[static_cast<int>(event)];
}
void PrintTo(const PageLoadStep& step, std::ostream* out) {
  constexpr const char* kEffects[] = {"None", "ForgetKeptScript", "RunWaitingScripts", "EvaluateKeptScript",
                                      "KeepForRequestedPage"};
  PrintTo(step.next, out);
  *out << " + " << kEffects[static_cast<int>(step.effect)];
}

namespace {

using E = PageLoadEvent;
using L = PageLoad;
using X = PageLoadEffect;

TEST(PageLoad, EveryPhaseUnderEveryEvent) {
  struct Case {
    L now;
    E event;
    PageLoadStep step;
  };
  const std::vector<Case> cases = {
      // Scripts wait for the first page; a finish counts only for a load that started after the
      // last request (a newer request replaces the load that finishes).
      {L::FirstPageRequested, E::NewPageRequested, {L::FirstPageRequested}},
      {L::FirstPageRequested, E::ReloadRequested, {L::FirstPageRequested}},
      {L::FirstPageRequested, E::ProcessDied, {L::FirstPageRequested}},
      {L::FirstPageRequested, E::ScriptKept, {L::FirstPageRequested}},
      {L::FirstPageRequested, E::Started, {L::FirstPageLoading}},
      {L::FirstPageRequested, E::Finished, {L::FirstPageRequested}},
      {L::FirstPageLoading, E::NewPageRequested, {L::FirstPageRequested}},
      {L::FirstPageLoading, E::ReloadRequested, {L::FirstPageRequested}},
      {L::FirstPageLoading, E::ProcessDied, {L::FirstPageLoading}},
      {L::FirstPageLoading, E::ScriptKept, {L::FirstPageLoading}},
      {L::FirstPageLoading, E::Started, {L::FirstPageLoading}},
      {L::FirstPageLoading, E::Finished, {L::PageShown, X::RunWaitingScripts}},
      // A page shown: any load that starts but the page's own return is a new page.
      {L::PageShown, E::NewPageRequested, {L::PageRequested}},
      {L::PageShown, E::ReloadRequested, {L::RestoringRequested}},
      {L::PageShown, E::ProcessDied, {L::Restoring}},
      {L::PageShown, E::ScriptKept, {L::PageShown}},
      {L::PageShown, E::Started, {L::PageShown, X::ForgetKeptScript}},
      {L::PageShown, E::Finished, {L::PageShown}},
      {L::PageRequested, E::NewPageRequested, {L::PageRequested}},
      {L::PageRequested, E::ReloadRequested, {L::RestoringRequested}},
      {L::PageRequested, E::ProcessDied, {L::RestoringRequested}},
      // A script kept right after a load was asked for is for the page being loaded.
      {L::PageRequested, E::ScriptKept, {L::RestoringRequested, X::KeepForRequestedPage}},
      {L::PageRequested, E::Started, {L::PageShown, X::ForgetKeptScript}},
      {L::PageRequested, E::Finished, {L::PageRequested}},
      // The page coming back gets what was kept for it once it has loaded, unless another page
      // was asked for meanwhile.
      {L::RestoringRequested, E::NewPageRequested, {L::PageRequested}},
      {L::RestoringRequested, E::ReloadRequested, {L::RestoringRequested}},
      {L::RestoringRequested, E::ProcessDied, {L::RestoringRequested}},
      {L::RestoringRequested, E::ScriptKept, {L::RestoringRequested, X::KeepForRequestedPage}},
      {L::RestoringRequested, E::Started, {L::Restoring}},
      {L::RestoringRequested, E::Finished, {L::RestoringRequested}},
      {L::Restoring, E::NewPageRequested, {L::PageRequested}},
      {L::Restoring, E::ReloadRequested, {L::RestoringRequested}},
      {L::Restoring, E::ProcessDied, {L::Restoring}},
      {L::Restoring, E::ScriptKept, {L::Restoring}},
      {L::Restoring, E::Started, {L::Restoring}},
      {L::Restoring, E::Finished, {L::PageShown, X::EvaluateKeptScript}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.now) + " on " + ::testing::PrintToString(c.event));
    EXPECT_EQ(next_page_load(c.now, c.event), c.step);
  }
}

TEST(PageLoad, ScriptsWaitOnlyForTheFirstPage) {
  for (const L load : {L::FirstPageRequested, L::FirstPageLoading}) EXPECT_TRUE(scripts_wait(load));
  for (const L load : {L::PageShown, L::PageRequested, L::RestoringRequested, L::Restoring}) {
    EXPECT_FALSE(scripts_wait(load));
  }
}

}  // namespace
}  // namespace tidewell_desktop::shell::gtk
