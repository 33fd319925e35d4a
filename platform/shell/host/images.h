// What the headless file manager shows of items' pictures: their icons through the folder's
// extractor, the overlay identifiers' marks on listed file-system items, and thumbnails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/shell/shell_folder.h"

namespace win::shell::host {

// The host's picture commands, carried out on the host's thread:
// - "overlays": reads HKLM "...\Explorer\ShellIconOverlayIdentifiers" in key order, creates each
//   identifier in-process and keeps the first 15 that can be created ("overlay-skipped <name>
//   <hresult>" for one that cannot, "overlay-limit <name>" for those beyond), asks each once for
//   GetOverlayInfo and GetPriority ("overlay-identifier <name> <file>,<index> flags <hex> priority
//   <n>", or "overlay-dropped <name> <hresult>" when GetOverlayInfo fails). A listing reads them
//   first when this has not been done.
// - "icons <item>[\t<item>...]": each item's IExtractIconW (GetUIObjectOf): its location asked with
//   GIL_FORSHELL | GIL_ASYNC and, after E_PENDING ("icon-pending <item>"), again without
//   GIL_ASYNC, then its icons at 32 and 16 pixels ("icon <item> <location>,<index> flags <hex>
//   extract <hresult> <large side>/<small side>"; a "*" location is an index into the system
//   lists); items without one get their type's system index ("icon <item> system <index>").
// - "thumbnail <item>[\t<size>]" (96 by default): the folder's IThumbnailHandlerFactory, else the
//   provider registered under "ShellEx\{E357FCCD-...}" of the item's extension or type, created
//   and initialised with IInitializeWithItem or IInitializeWithStream, else the item's
//   IExtractImage; "thumbnail-handler factory|registered <clsid> init item|stream|extract-image
//   <hresult>", then "thumbnail <width>x<height> alpha <WTSAT_ value>".
class image_passes {
 public:
  using journal_fn = std::function<void(const std::string& line)>;

  explicit image_passes(journal_fn journal);
  ~image_passes();
  image_passes(const image_passes&) = delete;
  image_passes& operator=(const image_passes&) = delete;

  static bool handles(const std::string& name);
  HRESULT run(const std::string& name, const std::string& argument, IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list,
              HWND window);
  // The overlay of one listed item: for a file-system item, the first identifier whose IsMemberOf
  // (path, attributes) answers S_OK marks it ("overlay <item>\t<identifier>").
  void mark(IShellFolder* folder, PCUITEMID_CHILD item, SFGAOF attributes, const std::string& name);
  // Lets go of the overlay identifiers.
  void release();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace win::shell::host
