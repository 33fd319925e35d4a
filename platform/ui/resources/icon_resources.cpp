// Icon groups and their images written as a resource compiler writes them.
#include "platform/ui/resources/icon_resources.h"

#include <cstring>

namespace {

// Turns pictures into resource bytes, written little-endian one byte at a time so that neither
// struct padding nor the host's byte order can show in them. Each picture goes once through the
// loop in icon_resources: dib_of makes its image, a directory entry records that image's size and
// id, and the image becomes a resource of its own. The directory is complete after the last
// picture and is then put in front of the images.
void put16(std::vector<BYTE>& out, unsigned value) {
  out.push_back(static_cast<BYTE>(value & 0xFF));
  out.push_back(static_cast<BYTE>((value >> 8) & 0xFF));
}
void put32(std::vector<BYTE>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

std::vector<BYTE> dib_of(const win::ui::icon_picture& picture) {
  std::vector<BYTE> out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(picture.width));
  // The declared height covers the colour rows and the mask rows together: a 32 x 32 picture is
  // declared as 32 x 64.
  put32(out, static_cast<std::uint32_t>(picture.height * 2));
  put16(out, 1);
  put16(out, 32);
  for (int i = 0; i < 6; ++i) put32(out, 0);
  // Colour rows bottom-up in BGRA, then the mask rows (1 bit a pixel, rows of whole DWORDs).
  for (int y = picture.height - 1; y >= 0; --y)
    for (int x = 0; x < picture.width; ++x)
      put32(out, picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                static_cast<std::size_t>(x)]);
  // Bits are rounded up to whole 32-bit words: a width of 33 gives (33 + 31) / 32 = 2 words, so 8
  // bytes a row.
  const std::size_t mask_row = ((static_cast<std::size_t>(picture.width) + 31) / 32) * 4;
  out.insert(out.end(), mask_row * static_cast<std::size_t>(picture.height), 0);
  return out;
}

}  // namespace

namespace win::ui {

std::vector<resource> icon_resources(WORD group, WORD first_image, const std::vector<icon_picture>& pictures) {
  std::vector<resource> out;
  std::vector<BYTE> directory;
  put16(directory, 0);
  put16(directory, 1);
  put16(directory, static_cast<unsigned>(pictures.size()));
  WORD id = first_image;
  for (const icon_picture& picture : pictures) {
    std::vector<BYTE> image = dib_of(picture);
    // The entry has one byte for each dimension, so 256 does not fit and is written as 0.
    directory.push_back(static_cast<BYTE>(picture.width >= 256 ? 0 : picture.width));
    directory.push_back(static_cast<BYTE>(picture.height >= 256 ? 0 : picture.height));
    directory.push_back(0);
    directory.push_back(0);
    put16(directory, 1);
    put16(directory, 32);
    put32(directory, static_cast<std::uint32_t>(image.size()));
    put16(directory, id);
    // The move empties image, so its size has to be in the directory before this.
    out.push_back(resource{RT_ICON, id, std::move(image)});
    ++id;
  }
  out.insert(out.begin(), resource{RT_GROUP_ICON, group, std::move(directory)});
  return out;
}

}  // namespace win::ui
