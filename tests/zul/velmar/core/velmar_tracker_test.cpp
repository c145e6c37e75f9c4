// The memory tracker and zero-filling allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "velmar/core/velmar.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::VelmarTest;

// Turns tracking on after the base fixture's setup, so every test starts tracked; tests that need
// the off path switch it off themselves.
class TrackerTest : public VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
};

TEST_F(TrackerTest, OffByDefaultDoesNothing) {
  VELMAR_SETTING_MGR::set_memory_track(false);
  // dummy lives on the stack, so the deletes below returning true without a crash rely on nothing
  // being recorded or freed while tracking is off.
  int dummy = 0;
  VELMAR_SETTING_MGR::store_mem_ptr("int", false, &dummy, "a.cpp", 1);
  EXPECT_TRUE(VELMAR_SETTING_MGR::delete_mem_ptr(&dummy, true, "a.cpp", 2));
  EXPECT_TRUE(VELMAR_SETTING_MGR::delete_mem_ptr(&dummy, false, "a.cpp", 3));
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  VELMAR_SETTING_MGR::delete_all_mem_ptr(true);
  EXPECT_TRUE(capture().records().empty());
}

TEST_F(TrackerTest, RegisterAndUnregisterKeepsTheOthers) {
  auto* a = new (VELMAR_ZERO_TAG{}) uint8_t[4];
  auto* b = new (VELMAR_ZERO_TAG{}) std::string("b");
  VELMAR_TRACK_ARRAY(a);
  VELMAR_TRACK(b);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 2u);
  // Releasing one block nulls its pointer and removes only that entry; b stays tracked until its
  // own release.
  VELMAR_RELEASE_ARRAY(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 1u);
  VELMAR_RELEASE(b);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

TEST_F(TrackerTest, FailuresNameBothPlaces) {
  // Each failure frees every tracked block, so each case registers afresh.
  int* x = new int[1];
  VELMAR_SETTING_MGR::store_mem_ptr(x, true, "/src/first.cpp", 10);
  // Registering the same address twice is an internal error; the message gives the first place by
  // file base name and the second by full path.
  std::string twice = internal_error_of([&] { VELMAR_SETTING_MGR::store_mem_ptr(x, false, "/src/second.cpp", 20); });
  char expected[512];
  // Each %44s with an empty argument prints 44 spaces, the padding the message carries before each
  // line break.
  std::snprintf(expected, sizeof(expected),
                "Memory pointer %p already exists.%44s\nExisting at File: first.cpp, Line: 10, Type: int%44s\n"
                "New at File: /src/second.cpp, Line: 20, Type: int",
                static_cast<void*>(x), "", "");
  EXPECT_EQ(twice, expected);

  int* y = new int[1];
  VELMAR_SETTING_MGR::store_mem_ptr(y, true, "/src/first.cpp", 11);
  // y was registered as an array (true) but is deleted as a single object (false), which the
  // tracker reports as an invalid deletion.
  std::string wrong_kind = internal_error_of([&] { VELMAR_SETTING_MGR::delete_mem_ptr(y, false, "/src/third.cpp", 30); });
  std::snprintf(expected, sizeof(expected),
                "Invalid memory deletion.%60s\nCreation at File: first.cpp, Line: 11, Type: int%60s\n"
                "Deletion at FIle: /src/third.cpp, Line: 30",
                "", "");
  EXPECT_EQ(wrong_kind, expected);

  int never_registered = 0;
  int* z = new int[1];
  // z is tracked so the failure below has a block to free; the test never deletes z itself.
  VELMAR_SETTING_MGR::store_mem_ptr(z, true, "/src/first.cpp", 12);
  EXPECT_EQ(internal_error_of([&] { VELMAR_SETTING_MGR::delete_mem_ptr(&never_registered, true, "/src/fourth.cpp", 40); }),
            "Not able to find memory delete at File: /src/fourth.cpp, Line: 40");
  int* w = new int[1];
  VELMAR_SETTING_MGR::store_mem_ptr(w, true, "/src/first.cpp", 13);
  // Only the prefix is checked, because the pointer at the end of the message is not compared.
  EXPECT_NE(internal_error_of([&] { VELMAR_SETTING_MGR::getrid_mem_ptr_from_list(&never_registered, "/src/fifth.cpp", 50); })
                .find("Not able to find memory to remove at File: /src/fifth.cpp, Line: 50, Pointer: "),
            std::string::npos);
  // x, y, z and w were all freed by the failures, so nothing is left and none of them is deleted
  // here.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

TEST_F(TrackerTest, StackBlocksAreNotFreedWhenRaw) {
  // Registration without a deleter of stack memory would be fatal to free;
  // getrid removes it without freeing, whatever the tracking switch.
  int x = 0;
  VELMAR_SETTING_MGR::store_mem_ptr("int", false, &x, "a.cpp", 1);
  VELMAR_SETTING_MGR::set_memory_track(false);
  VELMAR_SETTING_MGR::getrid_mem_ptr_from_list(&x, "a.cpp", 2);
  // The entry is gone even though tracking was switched off between registering and removing it.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

TEST_F(TrackerTest, LeakReportListsOldestFirstAndFreesEverything) {
  // With standalone mode on, the test expects delete_all(true) to write a leak report for what is
  // still tracked.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  auto* older = new (VELMAR_ZERO_TAG{}) uint8_t[8];
  auto* newer = new (VELMAR_ZERO_TAG{}) std::string("leaked text that needs its destructor");
  VELMAR_SETTING_MGR::store_mem_ptr(older, true, "/src/old.cpp", 1);
  VELMAR_SETTING_MGR::store_mem_ptr(newer, false, "/src/new.cpp", 2);
  VELMAR_SETTING_MGR::delete_all_mem_ptr(true);
  const auto& r = capture().records();
  // One header record plus one per leak, oldest registration first, each leak line indented once
  // and naming the file by base name.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].kind, 2u);
  EXPECT_EQ(r[0].text, "Closing application but detected memory leak ...");
  char line[256];
  std::snprintf(line, sizeof(line), "Leak at File: old.cpp, Line: 1, Type: unsigned char (%p)", static_cast<void*>(older));
  EXPECT_EQ(r[1].text, line);
  EXPECT_EQ(r[1].indentation, 1u);
  // The string's type name comes from velmar::type_name because its spelling depends on the
  // standard library.
  std::snprintf(line, sizeof(line), "Leak at File: new.cpp, Line: 2, Type: %s (%p)",
                velmar::type_name<std::string>().c_str(), static_cast<void*>(newer));
  EXPECT_EQ(r[2].text, line);
  // Both blocks were freed, the newer one through its destructor since it was registered as a
  // single object.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

TEST_F(TrackerTest, SilentAtDebugLevelMinusOneAndInUnitTestKinds) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  // Debug level -1 silences the leak report entirely.
  VELMAR_SETTING_MGR::set_debug_level(-1);
  VELMAR_TRACK_ARRAY(new (VELMAR_ZERO_TAG{}) uint8_t[8]);
  VELMAR_SETTING_MGR::delete_all_mem_ptr(true);
  EXPECT_TRUE(capture().records().empty());

  // The debug level stays at -1, yet unit-test mode with delete_all(false) still writes two
  // records of kind 5.
  VELMAR_SETTING_MGR::set_unit_test(true);
  VELMAR_TRACK_ARRAY(new (VELMAR_ZERO_TAG{}) uint8_t[8]);
  VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  const auto& r = capture().records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, 5u);
  EXPECT_EQ(r[0].text, "Deleting memory before internal error");
  EXPECT_EQ(r[1].text, "Successfully delete memory");
}

TEST_F(TrackerTest, EmptyListIsDeletedSilently) {
  auto* a = new (VELMAR_ZERO_TAG{}) uint8_t[4];
  VELMAR_TRACK_ARRAY(a);
  VELMAR_RELEASE_ARRAY(a);
  // The list is already empty here, so even in standalone mode delete_all writes nothing.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_TRUE(capture().records().empty());
}

// An owner whose blocks the tracker freed before an internal error neither
// fails nor frees them again when it cleans up afterwards.
struct Owner {
  uint8_t* buffer = nullptr;
  Owner() {
    // Tracked as an array, which the destructor's VELMAR_RELEASE_ARRAY must match.
    buffer = new (VELMAR_ZERO_TAG{}) uint8_t[32];
    VELMAR_TRACK_ARRAY(buffer);
  }
  ~Owner() { VELMAR_RELEASE_ARRAY(buffer); }
};

TEST_F(TrackerTest, OwnersAfterAFailureNeverFreeTwice) {
  // With assertions off the test expects assertion() to throw std::runtime_error after the tracker
  // frees everything.
  VELMAR_SETTING_MGR::set_assertion(false);
  auto* owner = new (VELMAR_ZERO_TAG{}) Owner();
  VELMAR_TRACK(owner);
  auto* survivor = new Owner();  // the owner itself is not tracked; its buffer is
  // Three blocks are tracked at this point: owner, its buffer and survivor's buffer.
  EXPECT_THROW(assertion(__FILE__, __LINE__, "%s", "boom"), std::runtime_error);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  delete survivor;  // its buffer was freed by the tracker: not freed again (asan checks)
  // `owner` itself was freed with its destructor by the tracker.
}

TEST_F(TrackerTest, ZeroFillingAllocation) {
  struct Pod {
    int a;
    double b;
    char c[13];
  };
  for (int round = 0; round < 4; ++round) {
    // Dirty the heap first so that zeroes are not an accident.
    auto* dirty = new uint8_t[256];
    std::memset(dirty, 0xAB, 256);
    delete[] dirty;
    // Same size as the dirtied block, so freed 0xAB bytes can come back and would show up as
    // nonzero.
    auto* bytes = new (VELMAR_ZERO_TAG{}) uint8_t[256];
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], 0);
    delete[] bytes;
    auto* pod = new (VELMAR_ZERO_TAG{}) Pod;
    // Pod is trivial, so a plain new would leave a and c indeterminate; the zero tag must clear
    // every member, checked here at a and the last byte of c.
    EXPECT_EQ(pod->a, 0);
    EXPECT_EQ(pod->c[12], 0);
    delete pod;
  }
}

}  // namespace

namespace {

TEST_F(TrackerTest, AnAddressReusedWhileTrackingIsOffIsOwnedAgain) {
  VELMAR_SETTING_MGR::set_assertion(false);
  auto* first = new (VELMAR_ZERO_TAG{}) uint8_t[64];
  VELMAR_TRACK_ARRAY(first);
  EXPECT_THROW(assertion(__FILE__, __LINE__, "%s", "boom"), std::runtime_error);  // frees `first`
  // first now holds a freed address; with tracking off, storing and deleting that address again
  // must raise no internal error even though the tracker once held it.
  VELMAR_SETTING_MGR::set_memory_track(false);
  // A later block at the same address is the caller's to free, tracked or not.
  VELMAR_SETTING_MGR::store_mem_ptr(first, true, __FILE__, __LINE__);
  EXPECT_TRUE(VELMAR_SETTING_MGR::delete_mem_ptr(first, true, __FILE__, __LINE__));
}

}  // namespace
