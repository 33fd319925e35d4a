// The associations tests work over, written into the current user's classes.
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/shell/associations.h"

namespace {

// Resets a fixed set of file associations under the current user's classes, so lookups through
// HKEY_CLASSES_ROOT meet known data. One table holds the values to write, each row a key path, a
// value name and a text; a second lists the class keys removed first with all they contain.
// seed_associations deletes those keys, passes each row to write, and then sets the user's choice
// for .mp3, which is kept outside the classes. A key added to the value table needs its top key in
// the removal list too, or values left by earlier runs survive the reset.
struct value {
  // Relative to Software\Classes; seed_associations puts that prefix in front.
  const wchar_t* key;
  const wchar_t* name;  // null: the default value
  // Must not be null, because write builds a std::wstring from it; it is stored as REG_SZ.
  const wchar_t* text;
};

// The quotes are needed because the path has blanks: readers of a command take its program up to
// the closing quote, and without quotes they would stop at "C:\Program". The audio, playlist and
// video classes of this player share the command.
constexpr wchar_t k_player[] = L"\"C:\\Program Files\\Windows Media Player\\wmplayer.exe\" /Open \"%1\"";
constexpr wchar_t k_tunes[] = L"\"C:\\Program Files\\Tunes\\tunes.exe\" \"%1\"";
constexpr wchar_t k_movies[] = L"\"C:\\Program Files\\Movies\\movies.exe\" \"%1\"";
constexpr wchar_t k_photos[] = L"\"C:\\Program Files\\Photos\\photos.exe\" \"%1\"";
// No quotes are needed here, as the path has no blank before the argument. Its class registers
// only an "edit" verb, so a default-verb lookup has to fall through to the first verb key.
constexpr wchar_t k_paint[] = L"C:\\Windows\\System32\\mspaint.exe \"%1\"";
// txtfile has no FriendlyAppName, so its program's name comes from the Applications key of
// notepad.exe or, without one, is the bare file name.
constexpr wchar_t k_notepad[] = L"C:\\Windows\\System32\\notepad.exe \"%1\"";
constexpr wchar_t k_writer[] = L"\"C:\\Program Files\\Writer\\writer.exe\" \"%1\"";
constexpr wchar_t k_open_with[] = L"C:\\Windows\\System32\\OpenWith.exe \"%1\"";

// Parent keys need no rows of their own, since write creates the whole path. Of the perceived
// types only audio gets a SystemFileAssociations key here, so the base class of .mp3 is that key,
// while .avi gets "*" unless a video key exists elsewhere in HKEY_CLASSES_ROOT.
const value k_values[] = {
    // Text documents.
    {L".txt", nullptr, L"txtfile"},
    {L".txt", L"PerceivedType", L"text"},
    {L".txt", L"Content Type", L"text/plain"},
    {L".txt\\OpenWithProgids", L"Writer.Document", L""},
    {L".log", nullptr, L"txtfile"},
    {L".log", L"PerceivedType", L"text"},
    {L"txtfile", nullptr, L"Text Document"},
    {L"txtfile", L"InfoTip", L"prop:System.ItemTypeText;System.Size;System.DateModified"},
    {L"txtfile\\DefaultIcon", nullptr, L"C:\\Windows\\System32\\imageres.dll,-102"},
    {L"txtfile\\shell\\open\\command", nullptr, k_notepad},
    {L"Writer.Document", nullptr, L"Writer Document"},
    {L"Writer.Document", L"FriendlyAppName", L"Writer"},
    {L"Writer.Document\\shell\\open\\command", nullptr, k_writer},
    // Audio: two players, the user's choice the second one, the choose-default entry last.
    {L".mp3", nullptr, L"MediaPlayer.Audio"},
    {L".mp3", L"PerceivedType", L"audio"},
    {L".mp3", L"Content Type", L"audio/mpeg"},
    {L".mp3\\OpenWithProgids", L"MediaPlayer.Audio", L""},
    {L".mp3\\OpenWithProgids", L"Tunes.Audio", L""},
    {L".mp3\\OpenWithList\\OpenWith.exe", nullptr, L""},
    {L".m3u", nullptr, L"MediaPlayer.Playlist"},
    {L".m3u", L"PerceivedType", L"audio"},
    {L".m3u\\OpenWithProgids", L"Tunes.Audio", L""},
    {L"MediaPlayer.Audio", nullptr, L"MP3 Audio File"},
    {L"MediaPlayer.Audio", L"FriendlyAppName", L"Media Player"},
    {L"MediaPlayer.Audio\\DefaultIcon", nullptr, L"C:\\Program Files\\Windows Media Player\\wmplayer.exe,-120"},
    {L"MediaPlayer.Audio\\shell\\open\\command", nullptr, k_player},
    {L"MediaPlayer.Playlist", nullptr, L"Playlist"},
    {L"MediaPlayer.Playlist", L"FriendlyAppName", L"Media Player"},
    {L"MediaPlayer.Playlist\\shell\\open\\command", nullptr, k_player},
    {L"Tunes.Audio", nullptr, L"Tunes Audio"},
    {L"Tunes.Audio", L"FriendlyAppName", L"Tunes"},
    {L"Tunes.Audio\\DefaultIcon", nullptr, L"C:\\Program Files\\Tunes\\tunes.exe,0"},
    {L"Tunes.Audio\\shell\\open\\command", nullptr, k_tunes},
    {L"Applications\\OpenWith.exe", L"FriendlyAppName", L"Choose default program..."},
    {L"Applications\\OpenWith.exe\\shell\\open\\command", nullptr, k_open_with},
    // Video: two players.
    {L".avi", nullptr, L"MediaPlayer.Video"},
    {L".avi", L"PerceivedType", L"video"},
    {L".avi\\OpenWithProgids", L"Movies.Video", L""},
    {L".mp4", nullptr, L"Movies.Video"},
    {L".mp4", L"PerceivedType", L"video"},
    {L".mp4\\OpenWithProgids", L"MediaPlayer.Video", L""},
    {L"MediaPlayer.Video", nullptr, L"Video Clip"},
    {L"MediaPlayer.Video", L"FriendlyAppName", L"Media Player"},
    {L"MediaPlayer.Video\\shell\\open\\command", nullptr, k_player},
    {L"Movies.Video", nullptr, L"Movie"},
    {L"Movies.Video", L"FriendlyAppName", L"Movies"},
    {L"Movies.Video\\shell\\open\\command", nullptr, k_movies},
    // Images: two viewers.
    {L".jpg", nullptr, L"Photos.Image"},
    {L".jpg", L"PerceivedType", L"image"},
    {L".jpg", L"Content Type", L"image/jpeg"},
    {L".jpg\\OpenWithProgids", L"Paint.Picture", L""},
    {L"Photos.Image", nullptr, L"JPEG Image"},
    {L"Photos.Image", L"FriendlyAppName", L"Photos"},
    {L"Photos.Image\\shell\\open\\command", nullptr, k_photos},
    {L"Paint.Picture", nullptr, L"Bitmap Image"},
    {L"Paint.Picture", L"FriendlyAppName", L"Paint"},
    {L"Paint.Picture\\shell\\edit\\command", nullptr, k_paint},
    // Shortcuts.
    {L".lnk", nullptr, L"lnkfile"},
    {L"lnkfile", nullptr, L"Shortcut"},
    {L"lnkfile", L"IsShortcut", L""},
    {L"lnkfile", L"NeverShowExt", L""},
    {L"SystemFileAssociations\\audio", L"PerceivedType", L"audio"},
    // The classes every item belongs to.
    {L"*", L"InfoTip", L"prop:System.ItemTypeText;System.Size"},
    {L"AllFileSystemObjects", nullptr, L""},
    {L"Folder", nullptr, L"Folder"},
    {L"Folder\\DefaultIcon", nullptr, L"C:\\Windows\\System32\\shell32.dll,3"},
    {L"Folder\\shell\\open\\command", nullptr, L"C:\\Windows\\explorer.exe /idlist,%I,%L"},
    {L"Directory", nullptr, L"File folder"},
    {L"Directory", L"InfoTip", L"prop:System.ItemTypeText;System.DateModified"},
    {L"Directory\\DefaultIcon", nullptr, L"C:\\Windows\\System32\\shell32.dll,4"},
    {L"Unknown", nullptr, L""},
    {L"Unknown\\shell\\openas\\command", nullptr, k_open_with},
    // The Recycle Bin: its icons for an empty and a full bin as "path,index".
    {L"CLSID\\{645FF040-5081-101B-9F08-00AA002F954E}", nullptr, L"Recycle Bin"},
    {L"CLSID\\{645FF040-5081-101B-9F08-00AA002F954E}\\DefaultIcon", nullptr, L"C:\\Windows\\System32\\shell32.dll,32"},
    {L"CLSID\\{645FF040-5081-101B-9F08-00AA002F954E}\\DefaultIcon", L"Empty", L"C:\\Windows\\System32\\shell32.dll,31"},
    {L"CLSID\\{645FF040-5081-101B-9F08-00AA002F954E}\\DefaultIcon", L"Full", L"C:\\Windows\\System32\\shell32.dll,32"},
};

// The classes the seed owns, removed before it writes them again.
const wchar_t* const k_owned[] = {
    L".txt", L".log", L".mp3", L".m3u", L".avi", L".mp4", L".jpg", L".lnk", L"txtfile", L"Writer.Document",
    L"MediaPlayer.Audio", L"MediaPlayer.Playlist", L"Tunes.Audio", L"Applications\\OpenWith.exe",
    L"MediaPlayer.Video", L"Movies.Video", L"Photos.Image", L"Paint.Picture", L"lnkfile",
    L"SystemFileAssociations\\audio", L"*", L"AllFileSystemObjects", L"Folder", L"Directory", L"Unknown",
    L"CLSID\\{645FF040-5081-101B-9F08-00AA002F954E}"};

// Sets one string value, creating its key when needed and replacing a value of the same name. A
// key that cannot be created is passed over without a report, so a failed row shows up only as a
// missing association.
void write(HKEY root, const std::wstring& path, const wchar_t* name, const wchar_t* text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const std::wstring data(text);
  // The size is in bytes and counts the terminator: "txtfile" has 7 characters and is stored as (7
  // + 1) * 2 = 16 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

}  // namespace

namespace win::shell {

// May be called repeatedly: it removes before it writes, so values that a test added under the
// listed classes do not reach the next one.
void seed_associations() {
  const std::wstring classes = L"Software\\Classes\\";
  // The result is ignored because a key that is not there yet, as on a first run, is no obstacle.
  for (const wchar_t* owned : k_owned) RegDeleteTreeW(HKEY_CURRENT_USER, (classes + owned).c_str());
  for (const auto& v : k_values) write(HKEY_CURRENT_USER, classes + v.key, v.name, v.text);
  const std::wstring choices = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
  // Only the .mp3 choice is reset; choices stored for other extensions stay and still take
  // precedence in lookups.
  RegDeleteTreeW(HKEY_CURRENT_USER, (choices + L".mp3").c_str());
  // This is the path user_choice_path builds. A choice counts only while its class exists, so
  // Tunes.Audio has to be among the classes written above.
  write(HKEY_CURRENT_USER, choices + L".mp3\\UserChoice", L"ProgId", L"Tunes.Audio");
}

}  // namespace win::shell
