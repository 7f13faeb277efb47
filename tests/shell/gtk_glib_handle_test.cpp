// The owning GLib handles: who holds which reference, and that each one is given back once.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <utility>

#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::glib {
namespace {

guint ref_count(gpointer object) { return G_OBJECT(object)->ref_count; }

// Records whether the object was finalized, without keeping it alive.
struct Finalized {
  explicit Finalized(gpointer object) { g_object_weak_ref(G_OBJECT(object), &Finalized::mark, this); }
  static void mark(gpointer self, GObject* /*gone*/) { static_cast<Finalized*>(self)->done = true; }
  bool done = false;
};

TEST(GlibObject, AdoptTakesTheCallersReferenceAndRetainAddsOne) {
  GCancellable* raw = g_cancellable_new();
  Finalized finalized(raw);
  {
    const Object<GCancellable> owner = Object<GCancellable>::adopt(raw);
    EXPECT_EQ(ref_count(raw), 1U);
    {
      const Object<GCancellable> borrower = Object<GCancellable>::retain(raw);
      EXPECT_EQ(ref_count(raw), 2U);
      const Object<GCancellable> copy = borrower;  // NOLINT(performance-unnecessary-copy-initialization)
      EXPECT_EQ(ref_count(raw), 3U);
      EXPECT_EQ(copy.get(), raw);
      Object<GCancellable> assigned;
      assigned = copy;
      EXPECT_EQ(ref_count(raw), 4U);
    }
    EXPECT_EQ(ref_count(raw), 1U);
    EXPECT_FALSE(finalized.done);
  }
  EXPECT_TRUE(finalized.done);
}

TEST(GlibObject, MovingLeavesTheSourceEmptyAndKeepsOneReference) {
  GCancellable* raw = g_cancellable_new();
  Finalized finalized(raw);
  Object<GCancellable> first = Object<GCancellable>::adopt(raw);
  Object<GCancellable> second = std::move(first);
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_EQ(second.get(), raw);
  EXPECT_EQ(ref_count(raw), 1U);

  Object<GCancellable> third = Object<GCancellable>::adopt(g_cancellable_new());
  Finalized replaced(third.get());
  third = std::move(second);  // the object third held is released, raw passes over unchanged
  EXPECT_TRUE(replaced.done);
  EXPECT_EQ(ref_count(raw), 1U);
  EXPECT_FALSE(finalized.done);
  third.reset();
  EXPECT_TRUE(finalized.done);
}

TEST(GlibObject, AdoptingAFloatingReferenceSinksItWhileRetainLeavesItFloating) {
  auto* floating = static_cast<GInitiallyUnowned*>(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  ASSERT_TRUE(g_object_is_floating(floating));
  Finalized finalized(floating);
  {
    const Object<GInitiallyUnowned> held = Object<GInitiallyUnowned>::retain(floating);
    EXPECT_TRUE(g_object_is_floating(floating));
    EXPECT_EQ(ref_count(floating), 2U);
  }
  {
    const Object<GInitiallyUnowned> owner = Object<GInitiallyUnowned>::adopt(floating);
    EXPECT_FALSE(g_object_is_floating(floating));
    EXPECT_EQ(ref_count(floating), 1U);
  }
  EXPECT_TRUE(finalized.done);
}

TEST(GlibHandle, ErrorSlotCollectsTheErrorAndFreesTheOldOneOnReuse) {
  // GLib only warns when a call overwrites a set GError; make that fail the test.
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
  Error error;
  EXPECT_EQ(error_text(error), "unknown error");
  GKeyFile* keys = g_key_file_new();
  EXPECT_FALSE(
      g_key_file_load_from_data(keys, "not [a key file", static_cast<gsize>(-1), G_KEY_FILE_NONE, error.out()));
  ASSERT_TRUE(error);
  EXPECT_FALSE(error_text(error).empty());
  // A second call into the same slot frees the first error instead of writing over it.
  EXPECT_FALSE(g_key_file_load_from_data(keys, "=", static_cast<gsize>(-1), G_KEY_FILE_NONE, error.out()));
  EXPECT_TRUE(error);
  g_key_file_free(keys);
}

TEST(GlibHandle, MoveLeavesTheSourceEmptyAndReleaseHandsOwnershipBack) {
  String first(g_strdup("kept"));
  const gchar* raw = first.get();
  String second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_EQ(second.get(), raw);

  Variant variant(g_variant_ref_sink(g_variant_new_string("v")));
  GVariant* handed = variant.release();
  EXPECT_FALSE(variant);
  EXPECT_STREQ(g_variant_get_string(handed, nullptr), "v");
  g_variant_unref(handed);
}

}  // namespace
}  // namespace tidewell_desktop::glib
