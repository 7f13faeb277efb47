// The command groups' pure core: paths, page-owned resources, event delivery, the menu model.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/command_core/event_hub.hpp"
#include "shell/command_core/limits.hpp"
#include "shell/command_core/menu_model.hpp"
#include "shell/command_core/paths.hpp"
#include "shell/command_core/resource_table.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

TEST(Paths, NormaliseJoinAndSplit) {
  // Each pair is input and expected output. Taking "/a/../../b": the first ".." cancels "a", the
  // second has nothing left above the root and is dropped, giving "/b". A relative path has no
  // such floor, so in "a/../.." the second ".." survives as "..".
  const std::pair<const char*, const char*> normalised[] = {
      {"", "."},         {"/", "/"},  {"a//b/./c/", "a/b/c"}, {"/a/../../b", "/b"}, {"../a/..", ".."},
      {"a/../..", ".."}, {"./", "."}, {"/x/y/../z", "/x/z"},
  };
  for (const auto& [in, out] : normalised) EXPECT_EQ(normalize_path(in), out) << in;

  // The pieces are joined before ".." is resolved, so "../pics" cancels "docs" from the piece
  // before it.
  EXPECT_EQ(join_paths({"/home/u", "docs", "../pics", "a.png"}), "/home/u/pics/a.png");
  // An empty piece adds nothing, and a later piece starting with a slash does not restart the path
  // at the root.
  EXPECT_EQ(join_paths({"a", "", "/b"}), "a/b");
  EXPECT_EQ(join_paths({}), ".");

  // Only the last dot starts the extension, so ".tar" stays in the name. The root is reported on
  // its own and is not among the components.
  const auto parts = split_path("/home/u/archive.tar.gz");
  EXPECT_EQ(parts.root, "/");
  EXPECT_EQ(parts.dir, "/home/u");
  EXPECT_EQ(parts.base, "archive.tar.gz");
  EXPECT_EQ(parts.name, "archive.tar");
  EXPECT_EQ(parts.ext, ".gz");
  EXPECT_EQ(parts.components, (std::vector<std::string>{"home", "u", "archive.tar.gz"}));
  // The trailing slash is ignored, and a dot that opens the base name marks no extension.
  const auto dotfile = split_path("u/.profile/");
  EXPECT_EQ(dotfile.root, "");
  EXPECT_EQ(dotfile.dir, "u");
  EXPECT_EQ(dotfile.base, ".profile");
  EXPECT_EQ(dotfile.ext, "");
  EXPECT_EQ(split_path("/").base, "");
}

// Writes its name to a log when released, which makes the moment and order of releases observable.
// The log is a borrowed raw pointer, so the vector has to outlive any call to released().
struct Tracked : Resource {
  static constexpr std::string_view kKind = "tracked";
  explicit Tracked(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  [[nodiscard]] std::string_view kind() const override { return kKind; }
  void released() override { log_->push_back(name_); }
  std::vector<std::string>* log_;
  std::string name_;
};

// Adds a second kind for the type mismatch check and serves as plain filler in the limit tests. It
// does not override released(), so its release leaves no trace in a log.
struct Other : Resource {
  static constexpr std::string_view kKind = "other";
  [[nodiscard]] std::string_view kind() const override { return kKind; }
};

TEST(ResourceTable, ResourcesBelongToTheirPage) {
  std::vector<std::string> released;
  ResourceTable table;
  // A key pairs a window label with a page. Here a and b share the window "main" but are different
  // owners, which separates release by page from release by window.
  const PageKey a{"main", "page-a"};
  const PageKey b{"main", "page-b"};
  const PageKey other_window{"second", "page-c"};
  const auto id_a = table.add(a, std::make_shared<Tracked>(&released, "a")).value();
  const auto id_b = table.add(b, std::make_shared<Tracked>(&released, "b")).value();
  const auto id_c = table.add(other_window, std::make_shared<Tracked>(&released, "c")).value();
  const auto id_o = table.add(a, std::make_shared<Other>()).value();

  EXPECT_TRUE(table.get<Tracked>(a, id_a));
  // Another page's id is unknown to the caller, and closing it does nothing.
  EXPECT_EQ(table.get<Tracked>(b, id_a).error().message, "unknown resource id " + std::to_string(id_a));
  // The message is the same as for an id that was never issued, so a page learns nothing about
  // what another page holds.
  EXPECT_EQ(table.close(b, id_a).error().message, "unknown resource id " + std::to_string(id_a));
  EXPECT_EQ(table.get<Tracked>(a, id_o).error().message,
            "resource " + std::to_string(id_o) + " is a other, not a tracked");
  // None of the refused calls above may have released anything as a side effect.
  EXPECT_TRUE(released.empty());

  // The log is read straight after the call, so released() has to run before close() returns.
  ASSERT_TRUE(table.close(a, id_a));
  EXPECT_EQ(released, std::vector<std::string>{"a"});
  EXPECT_FALSE(table.close(a, id_a));

  table.release_page(b);
  EXPECT_EQ(released, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(table.lookup(b, id_b));
  table.release_window("second");
  EXPECT_EQ(released, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(table.lookup(other_window, id_c));
  // Four resources went in and a, b and c are gone. What remains is the Other owned by page a,
  // which releasing page b must not touch.
  EXPECT_EQ(table.size(), 1U);
}

// A tray that shows another icon changes what it counts against the image budget.
TEST(ResourceTable, AResourceCanBeReweighedWithinTheBudget) {
  ResourceTable table;
  const PageKey page{"main", "p"};
  const auto tray = table.add(page, std::make_shared<Other>(), 100);
  ASSERT_TRUE(tray.ok());
  // The window now holds 100 + (max - 200) = max - 100 bytes, leaving 100 free.
  ASSERT_TRUE(table.add(page, std::make_shared<Other>(), kMaxImageBytesPerWindow - 200).ok());
  // Going from 100 to 200 uses exactly those 100 bytes: the limit itself is allowed, one byte more
  // is not.
  EXPECT_TRUE(table.reweigh(page, tray.value(), 200).ok());
  EXPECT_FALSE(table.reweigh(page, tray.value(), 201).ok());
  EXPECT_FALSE(table.add(page, std::make_shared<Other>(), 1).ok()) << "the refused weight changed nothing";
  EXPECT_TRUE(table.reweigh(page, tray.value(), 0).ok());
  EXPECT_TRUE(table.add(page, std::make_shared<Other>(), 200).ok());
  // A weight of 0 can't exceed the budget, so ownership is the only ground for refusal here, even
  // though both pages are in the same window.
  EXPECT_FALSE(table.reweigh(PageKey{"main", "q"}, tray.value(), 0).ok()) << "only the owner's page";
}

TEST(ResourceTable, LimitsArePerWindowWhateverTheDocument) {
  ResourceTable table;
  const PageKey page{"main", "p"};
  const PageKey frame{"main", "q"};  // another document (a frame) in the same window
  // Leaves 10 bytes in "main", so 11 is refused to both documents there and 10 fits exactly.
  ASSERT_TRUE(table.add(page, std::make_shared<Other>(), kMaxImageBytesPerWindow - 10));
  EXPECT_FALSE(table.add(page, std::make_shared<Other>(), 11));
  EXPECT_FALSE(table.add(frame, std::make_shared<Other>(), 11));
  EXPECT_TRUE(table.add(PageKey{"other", "p"}, std::make_shared<Other>(), 11));
  EXPECT_TRUE(table.add(frame, std::make_shared<Other>(), 10));
  table.release_page(page);
  EXPECT_TRUE(table.add(frame, std::make_shared<Other>(), 11)) << "a gone document gives its share back";
  // Empties "main" so that the count below starts from zero. The resource in window "other" stays
  // and is counted at the end.
  table.release_page(frame);
  for (std::size_t i = 0; i < kMaxResourcesPerWindow / 2; ++i) {
    ASSERT_TRUE(table.add(page, std::make_shared<Other>()));
    ASSERT_TRUE(table.add(frame, std::make_shared<Other>()));
  }
  // This document holds nothing itself, yet is refused because the two others have used up the
  // window's count.
  const auto refused = table.add(PageKey{"main", "r"}, std::make_shared<Other>());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "this window's pages hold 4096 resources already; close some first");
  EXPECT_EQ(table.count_in_window("main", Other::kKind), kMaxResourcesPerWindow);
  EXPECT_EQ(table.count_in_window("other", Other::kKind), 1U);
}

// Records each reply to a poll, so an empty list means the poll is still parked. The callback
// captures this, so the object must stay in place for as long as a poll using it can be answered.
// An error is stored as the string "error" and so can't pass for an array of events.
struct Collected {
  std::vector<json> batches;
  PollReply reply() {
    return [this](Result<json> batch) { batches.push_back(batch ? batch.value() : json("error")); };
  }
};

TEST(EventHub, DeliversToMatchingListenersOfTheRightWindow) {
  EventHub hub;
  const PageKey main_page{"main", "p1"};
  const PageKey second_page{"second", "p2"};
  hub.add_listener(1, main_page, "saved");
  hub.add_listener(2, second_page, "saved");
  hub.add_listener(3, main_page, "other");
  std::vector<json> native;
  hub.listen_native("saved", [&](const std::string&, const json& payload) { native.push_back(payload); });

  Collected main_poll;
  hub.poll(main_page, main_poll.reply());
  EXPECT_TRUE(main_poll.batches.empty()) << "a page with listeners waits for something to arrive";

  // With no target window the event goes to listeners 1 and 2 and to the native one, while
  // listener 3 waits for another name. The parked poll is answered before emit() returns; the
  // second page has no poll yet, so its copy is queued.
  ASSERT_TRUE(hub.emit("saved", {{"n", 1}}, std::nullopt).ok());
  ASSERT_EQ(main_poll.batches.size(), 1U);
  EXPECT_EQ(main_poll.batches[0], json::parse(R"([{"listener":1,"event":"saved","payload":{"n":1}}])"));
  EXPECT_EQ(native, (std::vector<json>{json{{"n", 1}}}));

  // Only window "second" this time; native listeners hear untargeted events only.
  ASSERT_TRUE(hub.emit("saved", 2, std::string("second")).ok());
  Collected second_poll;
  hub.poll(second_page, second_poll.reply());
  ASSERT_EQ(second_poll.batches.size(), 1U);
  // One batch carries both the queued untargeted event and the targeted one, in the order they
  // were emitted.
  EXPECT_EQ(second_poll.batches[0].size(), 2U);
  EXPECT_EQ(second_poll.batches[0][1]["payload"], 2);
  // A poll is answered once, so the page has to poll again to hear more. This one stays parked
  // because the last event was for the other window.
  Collected main_again;
  hub.poll(main_page, main_again.reply());
  EXPECT_TRUE(main_again.batches.empty());
  EXPECT_EQ(native.size(), 1U);

  // Leaving the page answers its parked poll and drops its listeners.
  hub.release_page(main_page);
  ASSERT_EQ(main_again.batches.size(), 1U);
  // The final answer is an empty array and not an error.
  EXPECT_EQ(main_again.batches[0], json::array());
  EXPECT_EQ(hub.listener_count(main_page), 0U);
}

TEST(EventHub, PollWithoutListenersAnswersAtOnceAndRemovingTheLastAnswersTheParkedPoll) {
  EventHub hub;
  const PageKey page{"main", "p"};
  Collected first;
  hub.poll(page, first.reply());
  ASSERT_EQ(first.batches.size(), 1U);
  hub.add_listener(5, page, "x");
  Collected parked;
  hub.poll(page, parked.reply());
  EXPECT_TRUE(parked.batches.empty());
  // With its last listener gone the page has nothing left to wait for, so the parked poll must be
  // answered here or it would hang.
  hub.remove_listener(5);
  ASSERT_EQ(parked.batches.size(), 1U);
}

TEST(EventHub, QueuesAreBounded) {
  EventHub hub;
  const PageKey page{"main", "p"};
  hub.add_listener(1, page, "tick");
  // No poll is parked, so every event is queued. Payloads run from 0 to max + 4, and the five
  // beyond the bound push out 0 to 4.
  for (std::size_t i = 0; i < kMaxQueuedEventsPerPage + 5; ++i) (void)hub.emit("tick", i, std::nullopt);
  Collected poll;
  hub.poll(page, poll.reply());
  ASSERT_EQ(poll.batches.size(), 1U);
  ASSERT_EQ(poll.batches[0].size(), kMaxQueuedEventsPerPage);
  EXPECT_EQ(poll.batches[0][0]["payload"], 5);  // the oldest went
}

// Payload bytes waiting per window are bounded, counted once per listener they are copied for;
// collecting them, or the page going away, gives the room back.
TEST(EventHub, QueuedPayloadBytesAreBoundedPerWindow) {
  EventHub hub;
  const PageKey page{"main", "p"};
  const PageKey frame{"main", "frame"};
  const PageKey other{"second", "p"};
  // Even ids go to page and odd ids to frame, 20 each. Both are in "main", so one event there
  // costs 40 copies.
  for (ResourceId id = 1; id <= 40; ++id) hub.add_listener(id, id % 2 == 0 ? page : frame, "big");
  hub.add_listener(100, other, "big");
  const json eight_mib = std::string(8 * 1024 * 1024, 'x');
  // Forty copies of 8 MiB would be 320 MiB: refused whole, nothing queued anywhere.
  const auto refused = hub.emit("big", eight_mib, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("kMaxQueuedEventBytesPerWindow"), std::string::npos);
  EXPECT_EQ(hub.queued_bytes("main"), 0U);
  // The refusal covers the whole emit, so the single copy for "second" is not queued either.
  EXPECT_EQ(hub.queued_bytes("second"), 0U);
  // Within the budget it goes, counted per copy.
  const json quarter_mib = std::string(256 * 1024, 'y');
  // Size is counted on the serialised JSON: 262144 characters plus two quotes make 262146 bytes.
  const std::size_t copy = quarter_mib.dump().size();
  ASSERT_TRUE(hub.emit("big", quarter_mib, std::string("second")).ok());
  EXPECT_EQ(hub.queued_bytes("second"), copy);
  std::size_t accepted = 0;
  while (hub.emit("big", quarter_mib, std::string("main")).ok()) ++accepted;
  // An event is taken whole or not at all, so the count is the budget divided by 40 copies,
  // rounded down.
  EXPECT_EQ(accepted, kMaxQueuedEventBytesPerWindow / (40 * copy));
  EXPECT_LE(hub.queued_bytes("main"), kMaxQueuedEventBytesPerWindow);
  // Collecting gives the room back; so does a page going away.
  Collected poll;
  hub.poll(page, poll.reply());
  ASSERT_EQ(poll.batches.size(), 1U);
  EXPECT_EQ(poll.batches[0].size(), 20 * accepted);
  // Only the 20 copies per event held for frame are left, since collecting frees just the polling
  // page's share.
  EXPECT_EQ(hub.queued_bytes("main"), 20 * accepted * copy);
  hub.release_page(frame);
  EXPECT_EQ(hub.queued_bytes("main"), 0U);
  EXPECT_TRUE(hub.emit("big", quarter_mib, std::string("main")).ok());
  hub.release_window("second");
  EXPECT_EQ(hub.queued_bytes("second"), 0U);
}

TEST(EventHub, EmitsFromManyThreadsReachTheParkedPoll) {
  EventHub hub;
  const PageKey page{"main", "p"};
  hub.add_listener(1, page, "tick");
  // Atomic because a reply can run on whichever thread emits while the main thread polls and reads
  // the count.
  std::atomic<int> delivered{0};
  std::function<void()> poll_again;
  poll_again = [&] {
    hub.poll(page, [&](Result<json> batch) { delivered += static_cast<int>(batch.value().size()); });
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) (void)hub.emit("tick", i, std::nullopt);
    });
  }
  while (delivered < 400) poll_again();
  // Joining first means no emit is still running when the total is compared. The loop above
  // already ensures at least 400, so the equality catches events delivered twice; a lost one would
  // keep the loop from ending.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(delivered.load(), 400);
}

// All nodes get the same page key, so ownership plays no part in the refusals below. The rid is
// set because the error messages quote it.
std::shared_ptr<MenuNode> node(MenuKind kind, ResourceId rid) {
  auto made = std::make_shared<MenuNode>(kind, PageKey{"main", "p"});
  made->rid = rid;
  return made;
}

TEST(MenuModel, InsertionKeepsAForestOfBoundedDepth) {
  auto menu = node(MenuKind::Menu, 1);
  auto file = node(MenuKind::Submenu, 2);
  auto open = node(MenuKind::Item, 3);
  auto other_menu = node(MenuKind::Menu, 4);
  // The tree is built from the bottom up, so inserting file brings its child along and depths must
  // reflect the new ancestors: open sits below file and menu, hence 2.
  ASSERT_TRUE(file->insert(0, {open}));
  ASSERT_TRUE(menu->insert(0, {file}));
  EXPECT_EQ(open->depth(), 2U);
  EXPECT_EQ(menu->height(), 2U);

  // A node has at most one parent, which is what keeps the structure a forest.
  EXPECT_EQ(other_menu->insert(0, {open}).error().message, "item 3 is already in a menu; remove it first");
  EXPECT_EQ(menu->insert(0, {other_menu}).error().message, "menu 4 cannot go inside another menu; use a submenu");
  // The kind of the target is checked even when the list of new items is empty.
  EXPECT_EQ(open->insert(0, {}).error().message, "resource 3 is a item, which holds no items");
  EXPECT_EQ(menu->insert(5, {node(MenuKind::Item, 9)}).error().message,
            "position 5 is past the end of a menu of 1 items");
  auto twice = node(MenuKind::Item, 10);
  EXPECT_EQ(menu->insert(0, {twice, twice}).error().message, "item 10 is listed twice");
  EXPECT_EQ(twice->parent(), nullptr) << "a refused insertion changes nothing";

  // A submenu cannot go inside itself.
  auto inner = node(MenuKind::Submenu, 11);
  ASSERT_TRUE(file->insert(1, {inner}));
  // Taking inner out first clears its parent; otherwise the insertion into itself could be refused
  // for already being in a menu.
  ASSERT_TRUE(file->remove(*inner));
  ASSERT_TRUE(inner->insert(0, {node(MenuKind::Item, 12)}));
  EXPECT_EQ(inner->insert(0, {inner}).error().message, "submenu 11 cannot contain itself");

  // Depth: a chain of submenus stops at the limit.
  auto top = node(MenuKind::Menu, 100);
  std::shared_ptr<MenuNode> tail = top;
  std::size_t levels = 0;
  // The loop has no end condition of its own and stops only when an insertion is refused. The top
  // menu is not counted, so the limit is the number of submenus below it.
  for (ResourceId rid = 101;; ++rid) {
    auto next = node(MenuKind::Submenu, rid);
    if (!tail->insert(0, {next})) break;
    tail = next;
    ++levels;
  }
  EXPECT_EQ(levels, kMaxMenuDepth);

  // The refused insertions left file as the only item, so this empties the menu. The removed node
  // loses its parent, and the local pointer keeps it alive for the check.
  ASSERT_TRUE(menu->remove_at(0));
  EXPECT_EQ(file->parent(), nullptr);
  EXPECT_EQ(menu->remove_at(0).error().message, "no item at position 0 in a menu of 0 items");
}

}  // namespace
}  // namespace tidewell_desktop::shell::command_core
