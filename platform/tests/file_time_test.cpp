// FILETIME and host times: exact conversions over the whole range of both, and file times kept
// exactly or refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/tests/files_test_support.h"
#include "platform/tests/scratch_mount.h"
#include "platform/windows.h"

namespace {

FILETIME filetime(std::uint64_t units) { return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)}; }
std::uint64_t units(const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

struct edge {
  const char* what;
  std::uint64_t units;
  std::int64_t seconds;  // since 1970
  long nanoseconds;
};

// Dates on both sides of the range that nanoseconds since 1970 can hold (1677 to 2262).
const edge edges[] = {
    {"1601-01-01 plus 100 ns", 1, -11644473600LL, 100},
    {"1601-01-02", 864000000000ULL, -11644387200LL, 0},
    {"1650-06-15", 15605568000000000ULL, -10083916800LL, 0},
    {"1677-01-01", 23983776000000000ULL, -9246096000LL, 0},
    {"1969-12-31 23:59:59.9999999", 116444735999999999ULL, -1, 999999900},
    {"1970-01-01", 116444736000000000ULL, 0, 0},
    {"2262-12-31", 208905696000000000ULL, 9246096000LL, 0},
    {"2500-01-01", 283696992000000000ULL, 16725225600LL, 0},
    {"9999-12-31 23:59:59.9999999", 2650467743999999999ULL, 253402300799LL, 999999900},
    {"the largest FILETIME", 0x7FFFFFFFFFFFFFFFULL, 910692730085LL, 477580700},
};

TEST(FileTime, EdgeValuesConvertExactlyBothWays) {
  for (const auto& e : edges) {
    timespec host{};
    ASSERT_TRUE(win::host_time_from_filetime(filetime(e.units), host)) << e.what;
    EXPECT_EQ(host.tv_sec, e.seconds) << e.what;
    EXPECT_EQ(host.tv_nsec, e.nanoseconds) << e.what;
    EXPECT_EQ(units(win::filetime_from_host_time(e.seconds, e.nanoseconds)), e.units) << e.what;
  }
  timespec host{};
  ASSERT_TRUE(win::host_time_from_filetime(filetime(0), host));
  EXPECT_EQ(host.tv_sec, -11644473600LL);
}

TEST(FileTime, FiletimesFromTwoToTheSixtyThreeOnAreRefused) {
  for (std::uint64_t value : {0x8000000000000000ULL, 0x8000000000000001ULL, 0xFFFFFFFFFFFFFFFFULL}) {
    timespec host{};
    EXPECT_FALSE(win::host_time_from_filetime(filetime(value), host)) << value;
  }
}

TEST(FileTime, HostTimesOutsideTheFiletimeRangeGiveItsEnds) {
  EXPECT_EQ(units(win::filetime_from_host_time(-11644473601LL, 999999999)), 0u);
  EXPECT_EQ(units(win::filetime_from_host_time(std::numeric_limits<std::int64_t>::min() / 2, 0)), 0u);
  EXPECT_EQ(units(win::filetime_from_host_time(910692730086LL, 0)), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(units(win::filetime_from_host_time(std::numeric_limits<std::int64_t>::max() / 2, 0)), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(units(win::filetime_from_host_time(std::numeric_limits<std::int64_t>::max(), 999999999)),
            0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(units(win::filetime_from_host_time(std::numeric_limits<std::int64_t>::min(), -999999999)), 0u);
  // Nanoseconds beyond a second carry into the seconds.
  EXPECT_EQ(units(win::filetime_from_host_time(-1, 1000000000)), 116444736000000000ULL);
}

TEST(FileTime, NanosecondsSince1970SaturateOutsideTheirRange) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  constexpr auto least = std::numeric_limits<std::int64_t>::min();
  struct row {
    std::uint64_t units;
    std::int64_t ns;
  };
  const row rows[] = {
      {0, least},
      {864000000000ULL, least},
      {23983776000000000ULL, least},  // 1677-01-01 lies before the range
      {116444735999999999ULL, -100},
      {116444736000000001ULL, 100},
      {208905696000000000ULL, most},  // 2262-12-31 lies after it
      {0x7FFFFFFFFFFFFFFFULL, most},
      {0xFFFFFFFFFFFFFFFFULL, most},
  };
  for (const auto& r : rows) EXPECT_EQ(win::unix_ns_from_filetime(filetime(r.units)), r.ns) << r.units;
  EXPECT_EQ(units(win::filetime_from_unix_ns(least)), 24211015631452241ULL);
  EXPECT_EQ(units(win::filetime_from_unix_ns(-1)), 116444735999999999ULL);
}

// A file's times through SetFileTime, GetFileTime and FindFirstFileW.
class FileTimesOnDisk : public TempFolder {
 protected:
  // Sets the last write time (and access time) and reads them back; the result of SetFileTime.
  static bool set_and_read(const std::wstring& file, const FILETIME& value, FILETIME& written, FILETIME& found) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    bool ok = SetFileTime(h, nullptr, &value, &value);
    DWORD error = GetLastError();
    FILETIME accessed{};
    EXPECT_TRUE(GetFileTime(h, nullptr, &accessed, &written));
    EXPECT_EQ(units(accessed), units(written));
    CloseHandle(h);
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(file.c_str(), &data);
    EXPECT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    found = data.ftLastWriteTime;
    SetLastError(error);
    return ok;
  }
};

// On a file system that keeps 64-bit times (tmpfs) every FILETIME comes back as it was set.
TEST_F(FileTimesOnDisk, EveryFiletimeIsKeptOnAFileSystemThatStoresIt) {
  qm_test::scratch_mount disk("tmpfs", "size=1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  win::scoped_drive drive(L"T:", disk.folder());
  for (const auto& e : edges) {
    FILETIME written{}, found{};
    EXPECT_TRUE(set_and_read(L"T:\\file", filetime(e.units), written, found)) << e.what << ": " << GetLastError();
    EXPECT_EQ(units(written), e.units) << e.what;
    EXPECT_EQ(units(found), e.units) << e.what;
  }
}

// Elsewhere a time is kept exactly or refused with 87, and a refused call leaves the times alone.
TEST_F(FileTimesOnDisk, ATimeTheFileSystemCannotKeepIsRefused) {
  win::scoped_drive drive(L"T:", host_);
  const FILETIME start = filetime(132000000000000000ULL);  // 2019
  FILETIME written{}, found{};
  ASSERT_TRUE(set_and_read(L"T:\\file", start, written, found));
  ASSERT_EQ(units(written), units(start));
  std::uint64_t last = units(start);
  for (const auto& e : edges) {
    if (set_and_read(L"T:\\file", filetime(e.units), written, found)) {
      EXPECT_EQ(units(written), e.units) << e.what;
      last = e.units;
    } else {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << e.what;
      EXPECT_EQ(units(written), last) << e.what;
    }
    EXPECT_EQ(units(found), units(written)) << e.what;
  }
  for (std::uint64_t value : {0x8000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}) {
    EXPECT_FALSE(set_and_read(L"T:\\file", filetime(value), written, found));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(units(written), last);
  }
}

// A call that sets only the last write time, as a copy does: a time of the years every file
// system keeps is kept to 100 ns, one the host's file system cannot keep is still refused with the
// old time left, and the access time is never touched.
TEST_F(FileTimesOnDisk, AWriteTimeAloneIsKeptExactlyOrRefused) {
  win::scoped_drive drive(L"T:", host_);
  const FILETIME start = filetime(132000000000000000ULL);  // 2019
  FILETIME written{}, found{};
  ASSERT_TRUE(set_and_read(L"T:\\file", start, written, found));
  HANDLE h = CreateFileW(L"T:\\file", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  const std::uint64_t cases[] = {
      132000000001234567ULL,  // 2019, to 100 ns
      119600928000000000ULL,  // 1980-01-02, the first day kept everywhere
      130645439999999999ULL,  // 2014-12-31 23:59:59.9999999
      283696992000000000ULL,  // 2500-01-01: checked against what the file system kept
      23983776000000000ULL,   // 1677-01-01
  };
  std::uint64_t last = units(start);
  for (std::uint64_t value : cases) {
    const FILETIME asked = filetime(value);
    const bool ok = SetFileTime(h, nullptr, nullptr, &asked);
    const DWORD error = GetLastError();
    FILETIME accessed{}, now{};
    ASSERT_TRUE(GetFileTime(h, nullptr, &accessed, &now));
    EXPECT_EQ(units(accessed), units(start)) << value;
    if (ok) {
      last = value;
    } else {
      EXPECT_EQ(error, ERROR_INVALID_PARAMETER) << value;
      EXPECT_TRUE(value < 119600928000000000ULL || value >= 137903904000000000ULL) << value;
    }
    EXPECT_EQ(units(now), last) << value;
  }
  // The years every file system keeps are never refused.
  for (std::uint64_t value : {132000000001234567ULL, 119600928000000000ULL, 130645439999999999ULL}) {
    const FILETIME asked = filetime(value);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &asked)) << value;
  }
  CloseHandle(h);
}

}  // namespace
