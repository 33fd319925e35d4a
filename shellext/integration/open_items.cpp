// The open job: folders handed over by name, audio and video streamed (one file as its stream
// link, several as an M3U playlist), other files downloaded and opened with the chosen application.
#include <cwctype>
#include <string>
#include <vector>

#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "platform/atl/atlbase.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_link.h"
#include "platform/com/shell_message_box.h"
#include "platform/files/file_handle.h"
#include "platform/shell/id_list.h"
#include "platform/shell/shell_execute_ex.h"
#include "shellext/integration/open_items.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/operation_callbacks.h"
#include "shellext/integration/operations.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

// Opens a selection of cloud items: OpenItemsJob sorts them into folders, audio, video and other
// files by the job's mode bits and the extension lists in the settings, then handles one group
// after the other. Media go to StreamMediaItems, which passes on a single stream link or writes a
// playlist of links to a temporary file. Other files go through DownloadAndOpenItems, which builds
// a local folder, runs a modal copy job into it and only then gives the local files to the
// handler. Names from the cloud are checked before they become part of a local path. Exceptions
// end in the catch blocks of the job functions and of Playlist, which show them and return a
// failure code.
constexpr HRESULT k_no_player = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
// A name from the cloud that is not one plain path element never reaches a local path.
constexpr HRESULT k_bad_name = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

// Compares character by character after lowering both sides, so texts of different lengths are
// never equal.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// The result keeps its dot: "song.MP3" gives ".MP3". A dot before the last separator belongs to a
// folder, so "a.b\c" gives an empty text, as does a name without a dot.
std::wstring Extension(const std::wstring& name) {
  const auto dot = name.find_last_of(L'.');
  const auto separator = name.find_last_of(L"\\/");
  if (dot == std::wstring::npos || (separator != std::wstring::npos && dot < separator)) return std::wstring();
  return name.substr(dot);
}

// An empty folder gives the name alone, with no leading backslash. DownloadFolder relies on this
// for the first element of its relative path.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L"\\" + name;
}

void ShowStringMessage(HWND owner, UINT id, UINT type) {
  const std::wstring text = LoadStringExpanded(id);
  const std::wstring caption = GetNamespaceDisplayName();
  ShowShellMessageBox(owner, text.c_str(), caption.c_str(), type);
}

void ShowError(HWND owner, const std::exception& e) { nse::ShowJobError(nullptr, owner, e); }

HRESULT OneStream(HWND owner, BOOL audio, INSEItem* item, IShellUtilsFileAssocHandler* handler) {
  nse::held<INSEFile> file;
  if (HRESULT hr = item->QueryInterface(IID_INSEFile, file.out()); FAILED(hr)) return hr;
  nse::held_text link;
  if (HRESULT hr = file->GetStreamLink(&link.p); FAILED(hr)) return hr;
  // A chosen application gets the link at once. The search below is only for calls without one and
  // goes by the extension of the item's name, since the link need not end in it.
  if (handler) return handler->InvokeForPath(owner, link.p);
  nse::held_text name;
  if (HRESULT hr = file->GetDisplayName(&name.p); FAILED(hr)) return hr;
  nse::held<IShellUtilsFileAssociations> set;
  if (FAILED(ShellUtils::GetFileAssociations(Extension(name.str()).c_str(), 0, nullptr, IID_IShellUtilsFileAssociations,
                                             set.out())) ||
      !set.p)
    return E_INVALIDARG;
  nse::held<IShellUtilsFileAssocHandler> player;
  const HRESULT found = nse::FindPreferredHandler(audio, set.p, player.put());
  // Only a missing player is explained to the user here. Other failures go back to the caller as a
  // code, without a box.
  if (found == k_no_player) {
    ShowStringMessage(owner, nse_operation_strings::no_stream_player, MB_ICONERROR);
    return found;
  }
  if (FAILED(found)) return found;
  return player->InvokeForPath(owner, link.p);
}

// The first playlist name of the folder that is free in the temporary folder.
std::wstring FreePlaylistPath(const std::wstring& folder, const std::wstring& name) {
  // Tries the plain name first and then counts up from 1: if "Mix.m3u" and "Mix(1).m3u" exist, the
  // result is "Mix(2).m3u".
  std::wstring path = JoinPath(folder, name + L".m3u");
  for (int i = 1; utils::filesystem::exists(path); ++i)
    path = JoinPath(folder, name + L"(" + std::to_wstring(i) + L").m3u");
  return path;
}

HRESULT WritePlaylist(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written != bytes.size())
    return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

HRESULT Playlist(HWND owner, BOOL audio, INSEDirectory* folder, INSEItemArray* items) {
  nse::held_text folder_name;
  if (HRESULT hr = folder->GetDisplayName(&folder_name.p); FAILED(hr)) return hr;
  // The folder's cloud name becomes the playlist's file name, so it is checked before any path is
  // built from it.
  if (!nse::IsPlainName(folder_name.str())) return k_bad_name;
  std::wstring temp;
  try {
    temp = vfs::get_temp_directory().get().wstring();
    if (!utils::filesystem::exists(temp)) utils::filesystem::create_directories(temp);
    if (!utils::filesystem::exists(temp)) return E_FAIL;
  } catch (const std::exception& e) {
    ShowError(owner, e);
    return E_FAIL;
  }
  const std::wstring path = FreePlaylistPath(temp, folder_name.str());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  std::wstring first_name;
  HRESULT hr = WritePlaylist(file, "#EXTM3U\r\n");
  UINT count = 0;
  if (SUCCEEDED(hr)) hr = items->GetCount(&count);
  for (UINT i = 0; SUCCEEDED(hr) && i < count; ++i) {
    nse::held<INSEFile> item;
    // An item that is no file is left out of the playlist. A file whose link or name cannot be had
    // ends the whole list, because a failed hr also stops the loop.
    if (FAILED(items->GetAt(i, IID_INSEFile, item.out()))) continue;
    nse::held_text link, name;
    if (hr = item->GetStreamLink(&link.p); FAILED(hr)) break;
    if (hr = item->GetDisplayName(&name.p); FAILED(hr)) break;
    // Remembers the first name found. Its extension alone decides below which players are
    // considered, and so stands for all the items.
    if (first_name.empty()) first_name = name.str();
    // Each entry is a title line and the link, in UTF-8. The -1 stands for a length that is not
    // known.
    hr = WritePlaylist(file, "#EXTINF:-1," + utils::wstring_to_utf8(name.str()) + "\r\n" +
                                 utils::wstring_to_utf8(link.str()) + "\r\n\r\n");
  }
  // Closed on success and failure alike, and before any player starts: the file was opened without
  // read sharing, so a player could not read it while this handle is open.
  CloseHandle(file);
  if (FAILED(hr)) return hr;

  // The player has to open the playlist as well as the items in it. So the handlers of ".m3u" and
  // those of the first item's extension are fetched separately, and only the ones common to both
  // are searched for the preferred player.
  nse::held<IShellUtilsFileAssociations> playlists, first, common;
  if (hr = ShellUtils::GetFileAssociations(L".m3u", 0, nullptr, IID_IShellUtilsFileAssociations, playlists.out());
      FAILED(hr))
    return hr;
  nse::held<IShellUtilsFileAssocHandlerFilter> filter;
  if (hr = CreateMusicAppFilter(filter.put()); FAILED(hr)) return hr;
  if (hr = ShellUtils::GetFileAssociations(Extension(first_name).c_str(), 0, filter.p,
                                           IID_IShellUtilsFileAssociations, first.out());
      FAILED(hr))
    return hr;
  if (hr = ShellUtils::FindCommonHandlersInFileAssociations(playlists.p, first.p, filter.p,
                                                            IID_IShellUtilsFileAssociations, common.out());
      FAILED(hr))
    return hr;
  nse::held<IShellUtilsFileAssocHandler> player;
  hr = nse::FindPreferredHandler(audio, common.p, player.put());
  if (hr == k_no_player) {
    ShowStringMessage(owner, nse_operation_strings::no_stream_player, MB_ICONERROR);
    return hr;
  }
  if (FAILED(hr)) return hr;
  // The player gets the path of the local playlist; the stream links reach it only through that
  // file.
  return player->InvokeForPath(owner, path.c_str());
}

// The local folder the files of a cloud folder are downloaded into: the user's temporary folder
// joined with the folder's path below the drive, every element a plain name.
std::wstring DownloadFolder(INSEDirectory* folder, HRESULT* refused) {
  *refused = S_OK;
  // The exceptions thrown here reach the catch block of DownloadAndOpenItems, which shows them. A
  // refused name is reported through the refused parameter instead and comes back as a plain code
  // without a box.
  auto client = CQuillmereModule::client();
  if (!client->logged_in()) throw std::runtime_error("Not logged in");
  nse::held_text address;
  if (FAILED(folder->GetDisplayNameOf(SHGDN_FORADDRESSBAR, &address.p)) || !address.p)
    throw std::runtime_error("Can't get path for temp directory");
  // The computer's name and the drive's own head the address; the local folder stands for the
  // drive itself, as for every local copy of the drive's items.
  constexpr std::size_t k_address_head = 2;
  std::wstring relative;
  const std::wstring whole = address.str();
  std::size_t start = 0;
  std::size_t index = 0;
  // Takes the address apart at its backslashes and skips the first two elements.
  // "PC\Drive\Docs\2020" becomes "Docs\2020", and for the drive itself the relative path stays
  // empty. The loop ends at the break, once no further backslash is found.
  while (start <= whole.size()) {
    const auto end = whole.find(L'\\', start);
    const std::wstring element = whole.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (index++ >= k_address_head) {
      // Each element is checked on its own, before joining, because afterwards a separator inside
      // an element could no longer be told from one between two elements.
      if (!nse::IsPlainName(element)) {
        *refused = k_bad_name;
        return std::wstring();
      }
      relative = JoinPath(relative, element);
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  const std::wstring path = JoinPath(client->get_user_temp_directory(1).get().wstring(), relative);
  // What counts is whether the folder exists in the end, not whether creating it succeeded. An
  // exception is therefore dropped, and a folder that someone else made in the meantime is
  // accepted.
  bool made = utils::filesystem::exists(path);
  if (!made) {
    try {
      utils::filesystem::create_directories(path);
    } catch (const std::exception&) {
    }
    made = utils::filesystem::exists(path);
  }
  if (!made) throw std::runtime_error("Error: can not create folder " + utils::wstring_to_utf8(path));
  return path;
}

// Opens what a downloaded shortcut points to, using the ID list stored in it rather than the
// shortcut file itself. Any step that fails ends the attempt without a message.
void StartShortcut(HWND owner, const std::wstring& path) {
  ATL::CComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IShellLinkW>(),
                              reinterpret_cast<void**>(&link))))
    return;
  ATL::CComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(win::iid_of<IPersistFile>(), reinterpret_cast<void**>(&file)))) return;
  if (FAILED(file->Load(path.c_str(), STGM_READ))) return;
  nse::held_list<LPITEMIDLIST> target;
  // A shortcut can exist without an ID list, so a successful call is not enough and the pointer is
  // tested too.
  if (FAILED(link->GetIDList(reinterpret_cast<PIDLIST_ABSOLUTE*>(&target.p))) || !target.p) return;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = 0x2000484;  // ID list, connect network drives, no error boxes, wait for input idle
  info.hwnd = owner;
  info.lpIDList = target.p;
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&info);
}

}  // namespace

namespace nse {

// Cuts at every comma, semicolon and blank, and keeps empty pieces: ".mp3, .wav" gives ".mp3", an
// empty text and ".wav". An empty list gives one empty element.
std::vector<std::wstring> SplitExtensionList(const std::wstring& list) {
  std::vector<std::wstring> out;
  std::wstring current;
  for (wchar_t c : list) {
    if (c == L',' || c == L';' || c == L' ') {
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  out.push_back(current);
  return out;
}

// The whole extension has to match, apart from case, so list and argument must agree on whether
// the dot is written.
bool ExtensionListed(const std::vector<std::wstring>& list, const std::wstring& extension) {
  for (const auto& element : list)
    if (EqualNoCase(element, extension)) return true;
  return false;
}

// Returns the first handler, in the set's order, whose name contains the text from the settings.
// The search respects case, and an empty setting fits the first handler. When none fits, the
// result is k_no_player and *out stays null.
HRESULT FindPreferredHandler(BOOL audio, IShellUtilsFileAssociations* set, IShellUtilsFileAssocHandler** out) {
  if (!set) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  unsigned count = 0;
  if (HRESULT hr = set->GetCount(&count); FAILED(hr)) return hr;
  CExplorerSettings settings;
  const ATL::CStringW wanted = audio ? settings.AssocAppAudio.GetValue() : settings.AssocAppVideo.GetValue();
  const std::wstring text(wanted.GetString());
  for (unsigned i = 0; i < count; ++i) {
    nse::held<IShellUtilsFileAssocHandler> handler;
    if (HRESULT hr = set->GetHandler(i, IID_IShellUtilsFileAssocHandler, handler.out()); FAILED(hr)) return hr;
    nse::held_text name;
    if (HRESULT hr = handler->GetName(&name.p); FAILED(hr)) return hr;
    if (name.str().find(text) != std::wstring::npos)
      return handler->QueryInterface(IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(out));
  }
  return k_no_player;
}

HRESULT StreamMediaItems(HWND owner, BOOL audio, INSEDirectory* folder, INSEItemArray* items,
                         IShellUtilsFileAssocHandler* handler) {
  // The folder is required even for a single item, although only the playlist uses it, for its
  // name.
  if (!folder || !items) return E_INVALIDARG;
  UINT count = 0;
  if (HRESULT hr = items->GetCount(&count); FAILED(hr)) return hr;
  if (count == 0) return E_INVALIDARG;
  if (count == 1) {
    nse::held<INSEItem> item;
    if (HRESULT hr = items->GetAt(0, IID_INSEItem, item.out()); FAILED(hr)) return hr;
    return OneStream(owner, audio, item.p, handler);
  }
  // Several files always go to the preferred player, whatever application was chosen.
  return Playlist(owner, audio, folder, items);
}

HRESULT DownloadAndOpenItems(HWND owner, INSEDirectory* folder, INSEItemArray* items,
                             IShellUtilsFileAssocHandler* handler) {
  if (!folder || !items) return E_INVALIDARG;
  UINT count = 0;
  if (HRESULT hr = items->GetCount(&count); FAILED(hr)) return hr;
  if (count == 0) return E_INVALIDARG;
  try {
    // Every name is judged before anything is written.
    std::vector<std::wstring> names;
    for (UINT i = 0; i < count; ++i) {
      nse::held<INSEItem> item;
      if (HRESULT hr = items->GetAt(i, IID_INSEItem, item.out()); FAILED(hr)) return hr;
      nse::held_text name;
      if (HRESULT hr = item->GetDisplayName(&name.p); FAILED(hr)) return hr;
      if (!IsPlainName(name.str())) return k_bad_name;
      names.push_back(name.str());
    }
    HRESULT refused = S_OK;
    const std::wstring path = DownloadFolder(folder, &refused);
    if (FAILED(refused)) return refused;
    const auto local = vfs::local()->get_directory(win::path(path), false);
    nse::held_list<LPITEMIDLIST> absolute;
    // DownloadFolder has made sure that the folder exists, which this call needs in order to find
    // an ID list for the path.
    absolute.p = ILCreateFromPathW(path.c_str());
    if (!absolute.p) return E_FAIL;
    // The item object is described by its parent's list and its own last ID. The parent is cut
    // from a clone because the last ID passed along points into the uncut list, which therefore
    // has to stay alive and unchanged.
    nse::held_list<LPITEMIDLIST> parent;
    parent.p = ILClone(absolute.p);
    ILRemoveLastID(parent.p);
    nse::held<INSEDirectory> destination;
    if (HRESULT hr = CreateNSEItemObject(L"", parent.p, ILFindLastID(absolute.p), local, IID_INSEDirectory,
                                         destination.out());
        FAILED(hr))
      return hr;

    // The job holds plain pointers, so a reference is added for every interface stored in it,
    // including the destination, which also has an owner in this function.
    auto* job = new OperationJob();
    job->owner = owner;
    job->folder = folder;
    folder->AddRef();
    job->items = items;
    items->AddRef();
    job->destination = destination.p;
    destination.p->AddRef();
    job->download = TRUE;
    job->modal = TRUE;
    // The steps below parse the local paths and fail for a file that is not there, so the copy has
    // to be finished when this returns.
    HRESULT hr = CopyMoveItemsJob(job);
    delete job;
    if (FAILED(hr)) return hr;

    std::vector<std::wstring> shortcuts;
    // Sized once, in advance, because children points into these lists. They have to live until
    // the data object has been made. The entries of shortcuts stay null.
    std::vector<nse::held_list<LPITEMIDLIST>> lists(names.size());
    nse::held_list<LPITEMIDLIST> common;
    std::vector<PCUITEMID_CHILD> children;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::wstring local_path = JoinPath(path, names[i]);
      if (Extension(names[i]) == L".lnk") {
        shortcuts.push_back(local_path);
        continue;
      }
      if (hr = SHParseDisplayName(local_path.c_str(), nullptr, reinterpret_cast<PIDLIST_ABSOLUTE*>(&lists[i].p), 0,
                                  nullptr);
          FAILED(hr))
        return hr;
      // All files lie in the one download folder, so the parent of the first serves for all, and
      // each file adds only its last ID.
      if (!common.p) {
        common.p = ILClone(lists[i].p);
        ILRemoveLastID(common.p);
      }
      children.push_back(reinterpret_cast<PCUITEMID_CHILD>(ILFindLastID(lists[i].p)));
    }
    if (!children.empty()) {
      ATL::CComPtr<IDataObject> data;
      if (hr = ShellUtils::CreateDataObject(reinterpret_cast<PCIDLIST_ABSOLUTE>(common.p),
                                            static_cast<UINT>(children.size()), children.data(), nullptr,
                                            win::iid_of<IDataObject>(), reinterpret_cast<void**>(&data));
          FAILED(hr))
        return hr;
      // A handler is needed only for ordinary files. A selection made up of shortcuts alone never
      // gets here and works without one.
      if (!handler) return E_INVALIDARG;
      if (hr = handler->Invoke(owner, data); FAILED(hr)) return hr;
    }
    // Started last, and not at all when the handler failed for the ordinary files.
    for (const auto& shortcut : shortcuts) StartShortcut(owner, shortcut);
    return S_OK;
  } catch (const std::exception& e) {
    ShowError(owner, e);
    return E_FAIL;
  }
}

}  // namespace nse

STDMETHODIMP CFileAssocHandlerMusicAppFilter::FilterHandler(IShellUtilsFileAssocHandler* handler) {
  if (!handler) return E_INVALIDARG;
  ATL::CComPtr<IShellUtilsFileAssocHandler> keep(handler);
  nse::held_text name;
  if (HRESULT hr = handler->GetName(&name.p); FAILED(hr)) return hr;
  const std::wstring prefix = L"Microsoft.ZuneMusic";
  const std::wstring text = name.str();
  // S_OK stands for a name that begins with the prefix, in any case, and S_FALSE for every other.
  // The length is tested first so that a shorter name is never compared.
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix) ? S_OK : S_FALSE;
}

HRESULT CreateMusicAppFilter(IShellUtilsFileAssocHandlerFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  ATL::CComObject<CFileAssocHandlerMusicAppFilter>* object = nullptr;
  HRESULT hr = ATL::CComObject<CFileAssocHandlerMusicAppFilter>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  // CreateInstance returns the object with a count of zero. The reference taken here keeps it
  // alive through QueryInterface; the Release then leaves the caller's reference alone, or
  // destroys the object if the query failed.
  object->AddRef();
  hr = object->QueryInterface(win::iid_of<IShellUtilsFileAssocHandlerFilter>(), reinterpret_cast<void**>(filter));
  object->Release();
  return hr;
}

HRESULT OpenItemsJob(OperationJob* job) {
  if (!job) return E_INVALIDARG;
  try {
    // Turns a failing call into an exception, so that it takes the same way out as the others and
    // is shown by the last catch block.
    const auto fail = [] { throw std::runtime_error("Internal error while opening"); };
    CExplorerSettings settings;
    const auto audio_list = nse::SplitExtensionList(settings.StreamTypesAudio.GetValue().GetString());
    const auto video_list = nse::SplitExtensionList(settings.StreamTypesVideo.GetValue().GetString());
    std::vector<INSEItem*> folders, audio, video, files;
    // Every item put into a list has had a reference added. This guard gives them back on each way
    // out, exceptions included. It is declared after the lists and so is destroyed before them.
    struct release_all {
      std::vector<INSEItem*>* lists[4];
      ~release_all() {
        for (auto* list : lists)
          for (auto* item : *list) item->Release();
      }
    } releaser{{&folders, &audio, &video, &files}};
    UINT count = 0;
    if (!job->items || FAILED(job->items->GetCount(&count))) fail();
    for (UINT i = 0; i < count; ++i) {
      nse::held<INSEItem> item;
      if (FAILED(job->items->GetAt(i, IID_INSEItem, item.out()))) fail();
      nse::held<INSEFile> file;
      std::wstring extension;
      if (SUCCEEDED(item->QueryInterface(IID_INSEFile, file.out()))) {
        nse::held_text ext;
        if (SUCCEEDED(file->GetFileName(&ext.p))) extension = ext.str();
      }
      std::vector<INSEItem*>* target = nullptr;
      // The mode is a set of bits: 1 audio, 2 video, 4 other files, 8 folders. Audio is tested
      // before video, so an extension in both lists counts as audio when both bits are set. A
      // media file whose bit is off is treated as an ordinary file: with mode 5 a video is
      // downloaded, with mode 1 it is skipped.
      if ((job->mode & 1) && file.p && nse::ExtensionListed(audio_list, extension)) {
        target = &audio;
      } else if ((job->mode & 2) && file.p && nse::ExtensionListed(video_list, extension)) {
        target = &video;
      } else {
        BOOL folder = FALSE;
        if (FAILED(item->IsFolder(&folder))) fail();
        if (folder && (job->mode & 8)) {
          target = &folders;
        } else if (!folder && (job->mode & 4)) {
          target = &files;
        }
      }
      if (!target) continue;
      item.p->AddRef();
      target->push_back(item.p);
    }
    // The array starts with one reference, which goes to the caller's holder.
    const auto array_of = [&](const std::vector<INSEItem*>& list, INSEItemArray** out) {
      ATL::CComObject<CNSEItemArrayImpl>* made = nullptr;
      if (FAILED(ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&made))) fail();
      made->AddRef();
      for (auto* item : list) made->Add(item);
      *out = made;
    };
    // Folders open only with a handler. The first one that fails ends this loop, but not the job:
    // media and files still follow.
    if (job->handler) {
      for (auto* folder : folders) {
        nse::held_text name;
        if (FAILED(folder->GetDisplayNameOf(SHGDN_FORPARSING, &name.p))) break;
        if (FAILED(job->handler->InvokeForPath(job->owner, name.p))) break;
      }
    }
    if (!audio.empty()) {
      nse::held<INSEItemArray> array;
      array_of(audio, array.put());
      // The result is not looked at, here and for the other two groups, so a group that returns a
      // failure does not keep the next from being opened.
      nse::StreamMediaItems(job->owner, TRUE, job->folder, array.p, job->handler);
    }
    if (!video.empty()) {
      nse::held<INSEItemArray> array;
      array_of(video, array.put());
      nse::StreamMediaItems(job->owner, FALSE, job->folder, array.p, job->handler);
    }
    if (!files.empty()) {
      nse::held<INSEItemArray> array;
      array_of(files, array.put());
      nse::DownloadAndOpenItems(job->owner, job->folder, array.p, job->handler);
    }
    return S_OK;
  } catch (const vfs::algorithm_cancel_exception&) {
    // A cancel ends the job without a message, while the other exceptions are shown first.
    return E_ABORT;
  } catch (const std::exception& e) {
    ShowError(job->owner, e);
    return E_FAIL;
  }
}
