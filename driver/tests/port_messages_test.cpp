// The port's byte images built from sample values against bytes written out by hand, and the
// readers' refusals of short, over-long and mis-sized buffers.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "driver/port_messages.h"

namespace {

using bytes = std::vector<BYTE>;

// A zeroed image of `size` bytes with the given bytes written at their offsets.
bytes image(std::size_t size, std::initializer_list<std::pair<std::size_t, bytes>> patches) {
  // Bytes no patch names stay 0, so comparing against an image also checks the gaps between
  // fields. The write through at() throws if a patch runs past the size, so a wrong offset cannot
  // go unnoticed.
  bytes out(size, 0);
  for (const auto& [offset, values] : patches)
    for (std::size_t i = 0; i < values.size(); ++i) out.at(offset + i) = values[i];
  return out;
}

// Copies the object as it lies in memory, gaps between its fields included, so a comparison also
// covers bytes no field owns.
template <class T>
bytes bytes_of(const T& value, std::size_t size = sizeof(T)) {
  const auto* at = reinterpret_cast<const BYTE*>(&value);
  return bytes(at, at + size);
}

// "\V\a" in UTF-16LE, without and with its NUL.
const bytes kName = {0x5C, 0, 0x56, 0, 0x5C, 0, 0x61, 0};
// Differs from kName only in its last letter, so a message that mixed up its two names would not
// match.
const bytes kDest = {0x5C, 0, 0x56, 0, 0x5C, 0, 0x62, 0};

// Builds into a buffer of the largest message and cuts it to the returned length. A refused build
// returns 0 and so gives an empty vector.
bytes notification(std::uint16_t kind, const void* payload, std::uint32_t size) {
  bytes out(QMMINIFILTER_MAX_MESSAGE);
  std::size_t n = QMMinifilterBuildNotification(kind, payload, size, out.data(), out.size());
  out.resize(n);
  return out;
}

TEST(PortMessages, ACommandMatchesItsBytes) {
  // The 0xEE filling shows up in the comparison wherever the builder counts a byte but does not
  // write it.
  bytes out(64, 0xEE);
  // 20 bytes are 4 for the command, 4 for the path length, 8 for three characters and their NUL,
  // and 4 zero bytes at the end. The length field counts the NUL: 4 * 2 = 8.
  ASSERT_EQ(20u, QMMinifilterBuildCommand(QMMINIFILTER_COMMAND_SET_TEMP_FOLDER, u"\\D\\", out.data(), out.size()));
  out.resize(20);
  EXPECT_EQ((bytes{0x02, 0, 0, 0, 0x08, 0, 0, 0, 0x5C, 0, 0x44, 0, 0x5C, 0, 0, 0, 0, 0, 0, 0}), out);
  // An empty path is the command the driver ignores: length 0, 12 bytes.
  ASSERT_EQ(12u, QMMinifilterBuildCommand(QMMINIFILTER_COMMAND_SET_VIRTUAL_FOLDER, u"", out.data(), out.size()));
  // The buffer still holds the previous command, so bytes 8 to 11 were 5C 00 44 00 and must now be
  // zeroed by the builder.
  EXPECT_EQ((bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), bytes(out.begin(), out.begin() + 12));
}

TEST(PortMessages, EachNotificationKindMatchesItsBytes) {
  // Both ids are little-endian, the thread first, although the process id is the later argument
  // and follows it in memory.
  const bytes ids = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};  // thread 0x11223344, process 0x55667788

  QMMINIFILTER_CREATE_QUERY create;
  // The third value is sent twice: whole at 2072, and its top byte alone at 2076 (0x03001040 gives
  // 3). The total is 8 bytes of head, 0x824 = 2084 of payload and 4 zero bytes, 2096. The name's
  // field runs from 20 to 2070, room for 1025 characters of two bytes.
  ASSERT_TRUE(QMMinifilterFillCreateQuery(create, 0x11223344, 0x55667788, u"\\V\\a", 0x03001040, 0x7, 0x80100080, 0x80));
  EXPECT_EQ(image(2096, {{0, {0x01, 0, 0, 0, 0x24, 0x08, 0, 0}},
                         {8, {0x24, 0x08, 0, 0}},
                         {12, ids},
                         {20, kName},
                         {2072, {0x40, 0x10, 0x00, 0x03}},
                         {2076, {0x03, 0, 0, 0}},
                         {2080, {0x07, 0, 0, 0}},
                         {2084, {0x80, 0x00, 0x10, 0x80}},
                         {2088, {0x80, 0, 0, 0}}}),
            notification(QMMINIFILTER_NOTIFY_PRE_CREATE, &create, create.Size));

  QMMINIFILTER_FILE_NOTIFICATION file;
  // This kind's payload is 0x814 = 2068 bytes, which takes in a third byte at 2072 after the two
  // flags.
  ASSERT_TRUE(QMMinifilterFillFileNotification(file, QMMINIFILTER_NOTIFY_POST_CREATE, 0x11223344, 0x55667788, u"\\V\\a", 1, 1));
  EXPECT_EQ(image(2080, {{0, {0x10, 0, 0, 0, 0x14, 0x08, 0, 0}}, {8, {0x14, 0x08, 0, 0}}, {12, ids}, {20, kName},
                         {2070, {0x01, 0x01, 0x01}}}),
            notification(QMMINIFILTER_NOTIFY_POST_CREATE, &file, file.Size));
  // The same structure is filled again with a last flag of 0, so a value left from the previous
  // fill would show at 2071. The payload is 2064 bytes and ends at 2072, just before the third
  // byte that a post-create carries.
  ASSERT_TRUE(QMMinifilterFillFileNotification(file, QMMINIFILTER_NOTIFY_POST_CLEANUP, 0x11223344, 0x55667788, u"\\V\\a", 1, 0));
  EXPECT_EQ(image(2076, {{0, {0x08, 0, 0, 0, 0x10, 0x08, 0, 0}}, {8, {0x10, 0x08, 0, 0}}, {12, ids}, {20, kName},
                         {2070, {0x01, 0x00}}}),
            notification(QMMINIFILTER_NOTIFY_POST_CLEANUP, &file, file.Size));

  // Both rename kinds share one layout: the second name starts at 2070, directly after the first
  // name's 2050 bytes, and the two flags follow at 2070 + 2050 = 4120. Only the kind and the
  // tracked flag change between the rounds.
  for (std::uint8_t tracked : {0, 1}) {
    QMMINIFILTER_RENAME_INFORMATION rename;
    ASSERT_TRUE(QMMinifilterFillRenameInformation(rename, 0x11223344, 0x55667788, u"\\V\\a", u"\\V\\b", 1, tracked));
    std::uint16_t kind = tracked ? QMMINIFILTER_NOTIFY_POST_SET_INFORMATION : QMMINIFILTER_NOTIFY_PRE_SET_INFORMATION;
    EXPECT_EQ(image(4128, {{0, {static_cast<BYTE>(kind), 0, 0, 0, 0x14, 0x10, 0, 0}}, {8, {0x14, 0x10, 0, 0}}, {12, ids},
                           {20, kName}, {2070, kDest}, {4120, {0x01, tracked}}}),
              notification(kind, &rename, rename.Size));
  }

  QMMINIFILTER_DIRECTORY_CONTROL directory;
  // The pattern takes the place the new name has in a rename, and the message has the same length.
  // The rest of the image is zero, so nothing may follow the pattern.
  ASSERT_TRUE(QMMinifilterFillDirectoryControl(directory, 0x11223344, 0x55667788, u"\\V\\a", u"*<"));
  EXPECT_EQ(image(4128, {{0, {0x0D, 0, 0, 0, 0x14, 0x10, 0, 0}}, {8, {0x14, 0x10, 0, 0}}, {12, ids}, {20, kName},
                         {2070, {0x2A, 0, 0x3C, 0}}}),
            notification(QMMINIFILTER_NOTIFY_PRE_DIRECTORY_CONTROL, &directory, directory.Size));
}

TEST(PortMessages, BothRepliesMatchTheirBytes) {
  QMMINIFILTER_CREATE_REPLY create;
  ASSERT_TRUE(QMMinifilterBuildCreateReply(QMMINIFILTER_REPLY_REPLACE_NAME, u"\\V\\b", create));
  bytes out(QMMINIFILTER_MAX_MESSAGE, 0xEE);
  // 2085 bytes are 20 before the data, 0x80C = 2060 of data and 5 zero bytes after it. The id's
  // eight distinct bytes prove its byte order at offset 8.
  ASSERT_EQ(2085u, QMMinifilterBuildReply(0x0102030405060708ull, &create, sizeof(create), out.data(), out.size()));
  out.resize(2085);
  EXPECT_EQ(image(2085, {{8, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
                         {16, {0x0C, 0x08, 0, 0}},
                         {20, {0x0C, 0x08, 0, 0}},
                         {24, kDest},
                         {2076, {0x02, 0, 0, 0}}}),
            out);

  QMMINIFILTER_TRACK_REPLY track;
  // The two flags sit at 2054 and 2055, after the 4-byte size and 2050 bytes that must be zero.
  QMMinifilterBuildTrackReply(1, 0, track);
  EXPECT_EQ(image(2056, {{0, {0x08, 0x08, 0, 0}}, {2054, {0x01, 0x00}}}), bytes_of(track));

  // The empty reply: only the id and a zero length, 25 bytes.
  bytes empty(64, 0xEE);
  // A null data pointer overrides the stated size of 100: the length is written as 0 and the total
  // is 20 + 0 + 5.
  ASSERT_EQ(25u, QMMinifilterBuildReply(9, nullptr, 100, empty.data(), empty.size()));
  empty.resize(25);
  EXPECT_EQ(image(25, {{8, {0x09}}}), empty);
}

TEST(PortMessages, ReadersRefuseShortOverLongAndMisSizedBuffers) {
  // One byte more than the largest message, so the 4609-byte case is refused for its length while
  // still lying inside the vector.
  bytes command(QMMINIFILTER_MAX_MESSAGE + 1, 0);
  command[0] = 1;
  QMMINIFILTER_COMMAND_VIEW view;
  // A path may reach the end of the buffer counted from byte 8: with 20 bytes, a length of 12
  // passes and 13 does not. The buffer itself must have 12 to 4608 bytes, even when the path
  // length is 0.
  struct {
    std::size_t length;
    std::uint32_t path_length;
    bool read;
  } commands[] = {{11, 0, false}, {12, 0, true}, {4608, 4596, true}, {4609, 0, false}, {20, 13, false}, {20, 12, true}};
  for (const auto& c : commands) {
    std::memcpy(command.data() + 4, &c.path_length, 4);
    EXPECT_EQ(c.read, QMMinifilterReadCommand(command.data(), c.length, view)) << c.length << " " << c.path_length;
  }
  EXPECT_FALSE(QMMinifilterReadCommand(nullptr, 12, view));

  // Reply data: 4583 bytes pass, 4584 neither build nor read.
  bytes big(QMMINIFILTER_MAX_REPLY_DATA + 1, 0x5A);
  // The 16 spare bytes leave room for 4584 + 25 = 4609, so that build is refused by the data limit
  // and not by a small buffer.
  bytes block(QMMINIFILTER_MAX_MESSAGE + 16, 0);
  EXPECT_EQ(4608u, QMMinifilterBuildReply(1, big.data(), QMMINIFILTER_MAX_REPLY_DATA, block.data(), block.size()));
  EXPECT_EQ(0u, QMMinifilterBuildReply(1, big.data(), QMMINIFILTER_MAX_REPLY_DATA + 1, block.data(), block.size()));
  bytes received(QMMINIFILTER_DRIVER_REPLY_CAPACITY, 0);
  const BYTE* data = nullptr;
  std::uint32_t length = 0;
  // The reader's buffer starts at the length field, so it needs 4 bytes plus the data: 4583 needs
  // 4587, and 10 needs 14. The 4584 case would fit in 4608 bytes and is refused for the data limit
  // alone.
  struct {
    std::uint32_t data_length;
    std::size_t received;
    bool read;
  } replies[] = {{0, 4, true}, {0, 3, false}, {4583, 4587, true}, {4584, 4608, false}, {10, 13, false}};
  for (const auto& r : replies) {
    std::memcpy(received.data(), &r.data_length, 4);
    EXPECT_EQ(r.read, QMMinifilterReadReply(received.data(), r.received, data, length)) << r.data_length;
  }

  // A create reply or a track reply whose size field is another's is ignored.
  QMMINIFILTER_CREATE_REPLY create;
  ASSERT_TRUE(QMMinifilterBuildCreateReply(QMMINIFILTER_REPLY_DENY, u"", create));
  std::uint32_t flags = 0;
  std::u16string_view name;
  auto* raw = reinterpret_cast<const BYTE*>(&create);
  EXPECT_TRUE(QMMinifilterReadCreateReply(raw, sizeof(create), flags, name));
  EXPECT_EQ(QMMINIFILTER_REPLY_DENY, flags);
  EXPECT_FALSE(QMMinifilterReadCreateReply(raw, sizeof(create) - 1, flags, name));
  // 2056 is the size a track reply carries; a create reply carries 2060. The buffer length stays
  // right, so only the field causes the refusal.
  create.Size = 2056;
  EXPECT_FALSE(QMMinifilterReadCreateReply(raw, sizeof(create), flags, name));
  QMMINIFILTER_TRACK_REPLY track;
  QMMinifilterBuildTrackReply(1, 1, track);
  std::uint8_t report = 0, tracked = 0;
  EXPECT_TRUE(QMMinifilterReadTrackReply(reinterpret_cast<const BYTE*>(&track), sizeof(track), report, tracked));
  EXPECT_EQ(1, report);
  track.Size = 2060;
  EXPECT_FALSE(QMMinifilterReadTrackReply(reinterpret_cast<const BYTE*>(&track), sizeof(track), report, tracked));

  // A notification is read only with its kind's payload size, in the head and in the payload.
  QMMINIFILTER_FILE_NOTIFICATION file;
  ASSERT_TRUE(QMMinifilterFillFileNotification(file, QMMINIFILTER_NOTIFY_POST_CREATE, 1, 2, u"\\V\\a", 0, 1));
  bytes good = notification(QMMINIFILTER_NOTIFY_POST_CREATE, &file, file.Size);
  QMMINIFILTER_NOTIFICATION_VIEW note;
  EXPECT_TRUE(QMMinifilterReadNotification(good.data(), good.size(), note));
  EXPECT_EQ(2068u, note.PayloadSize);
  // The message is 2080 bytes and its payload ends at 8 + 2068 = 2076. Dropping 5 bytes removes
  // the 4 closing ones and the payload's last byte.
  EXPECT_FALSE(QMMinifilterReadNotification(good.data(), good.size() - 5, note));  // payload cut short
  EXPECT_FALSE(QMMinifilterReadNotification(good.data(), 11, note));
  bytes as_cleanup = notification(QMMINIFILTER_NOTIFY_POST_CLEANUP, &file, file.Size);  // 2068 under kind 8
  EXPECT_FALSE(QMMinifilterReadNotification(as_cleanup.data(), as_cleanup.size(), note));
  bytes reserved = notification(7, &file, 2064);
  EXPECT_FALSE(QMMinifilterReadNotification(reserved.data(), reserved.size(), note));
  file.Size = 2064;  // the payload's own field disagrees with the head
  // The size is given as 2068 rather than file.Size, so the head stays right for the kind and only
  // the payload's own field is wrong.
  bytes mixed = notification(QMMINIFILTER_NOTIFY_POST_CREATE, &file, 2068);
  EXPECT_FALSE(QMMinifilterReadNotification(mixed.data(), mixed.size(), note));
  // Nothing over 4608 bytes is built.
  bytes payload(4597, 0);
  // Has room for 4597 + 12 = 4609 bytes, so the refusal comes from the message limit and not from
  // the buffer.
  bytes out(QMMINIFILTER_MAX_MESSAGE + 16, 0);
  EXPECT_EQ(0u, QMMinifilterBuildNotification(1, payload.data(), 4597, out.data(), out.size()));
  EXPECT_EQ(4608u, QMMinifilterBuildNotification(1, payload.data(), 4596, out.data(), out.size()));
}

TEST(PortMessages, ANameOf1025CharactersIsNotSent) {
  const std::u16string fits(1024, u'x'), too_long(1025, u'x');
  QMMINIFILTER_CREATE_QUERY create;
  EXPECT_TRUE(QMMinifilterFillCreateQuery(create, 1, 2, fits, 0, 0, 0, 0));
  // 1024 characters fill indexes 0 to 1023, and the NUL takes the last one, 1024.
  EXPECT_EQ(u'\0', create.FileName[1024]);
  EXPECT_FALSE(QMMinifilterFillCreateQuery(create, 1, 2, too_long, 0, 0, 0, 0));
  // The refused fill must also clear the name left by the fill before it, not keep it or a cut-off
  // part of the new one.
  EXPECT_EQ(u'\0', create.FileName[0]);
  QMMINIFILTER_RENAME_INFORMATION rename;
  // The first name fits, so the refusal shows that the second is checked too.
  EXPECT_FALSE(QMMinifilterFillRenameInformation(rename, 1, 2, fits, too_long, 0, 0));
  QMMINIFILTER_DIRECTORY_CONTROL directory;
  EXPECT_FALSE(QMMinifilterFillDirectoryControl(directory, 1, 2, too_long, u"*"));
  // The client's new name holds at most 1023 characters and its NUL.
  QMMINIFILTER_CREATE_REPLY reply;
  EXPECT_TRUE(QMMinifilterBuildCreateReply(QMMINIFILTER_REPLY_REPLACE_NAME, std::u16string(1023, u'y'), reply));
  // The same 1024 characters that a create query accepts are one too many for a reply.
  EXPECT_FALSE(QMMinifilterBuildCreateReply(QMMINIFILTER_REPLY_REPLACE_NAME, fits, reply));
}

TEST(PortMessages, TheFirstSetFlagDecidesACreate) {
  using V = QMMINIFILTER_CREATE_VERDICT;
  // The flags are tested in the order 2, 4, 1, not by value: 6 replaces the name although 4 is
  // set, and 5 denies although 1 is set. 8 decides nothing by itself, so 9 gives the same verdict
  // as 1.
  struct {
    std::uint32_t flags;
    V verdict;
  } cases[] = {{0x0, V::GoOn}, {0x6, V::ReplaceName}, {0x4, V::Deny}, {0x5, V::Deny},
               {0x9, V::TrackWithPostCreate}, {0x1, V::TrackWithPostCreate}, {0x8, V::GoOn}, {0xF, V::ReplaceName}};
  for (const auto& c : cases) EXPECT_EQ(c.verdict, QMMinifilterCreateVerdict(c.flags)) << c.flags;
}

}  // namespace
