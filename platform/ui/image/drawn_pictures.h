// What the build's picture generators share: colours, blends and pictures drawn from a function of
// the point, each pixel sampled several times so that curved edges stay smooth, written as PNG,
// and the arrays of the C++ sources they write.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui/image/png_write.h"

namespace win::ui::drawn {

inline std::uint32_t rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(std::clamp(r, 0, 255) << 16 | std::clamp(g, 0, 255) << 8 | std::clamp(b, 0, 255));
}

// Linear blend of two 0xRRGGBB colours, t from 0 (a) to 1 (b).
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  const auto channel = [&](int shift) {
    const double from = (a >> shift) & 0xFF, to = (b >> shift) & 0xFF;
    return static_cast<int>(std::lround(from + (to - from) * t));
  };
  return rgb(channel(16), channel(8), channel(0));
}

// A colour 0xAARRGGBB (straight alpha) at a point of the picture, in pixels from its top left.
using sample_fn = std::function<std::uint32_t(double x, double y)>;

// The picture's pixels, each the average of samples × samples points weighted by their alpha.
inline std::vector<std::uint32_t> sampled_pixels(int width, int height, int samples, const sample_fn& sample) {
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const double count = static_cast<double>(samples) * samples;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double a = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < samples; ++sy)
        for (int sx = 0; sx < samples; ++sx) {
          const std::uint32_t p = sample(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples);
          const double alpha = (p >> 24) / 255.0;
          a += alpha;
          r += alpha * ((p >> 16) & 0xFF);
          g += alpha * ((p >> 8) & 0xFF);
          b += alpha * (p & 0xFF);
        }
      if (a == 0) {
        pixels.push_back(0);
        continue;
      }
      const auto alpha = static_cast<std::uint32_t>(std::lround(a / count * 255));
      pixels.push_back(alpha << 24 | rgb(static_cast<int>(std::lround(r / a)), static_cast<int>(std::lround(g / a)),
                                         static_cast<int>(std::lround(b / a))));
    }
  return pixels;
}

// The same as a PNG file with alpha; empty when it cannot be encoded.
inline std::vector<std::uint8_t> sampled_png(int width, int height, int samples, const sample_fn& sample) {
  return encode_png(width, height, sampled_pixels(width, height, samples, sample), true);
}

// Writes the bytes as the C++ definition of an array named k_<name>, 24 bytes a line.
inline void write_byte_array(std::ostream& out, const std::string& name, const std::vector<std::uint8_t>& data) {
  out << "const unsigned char k_" << name << "[] = {";
  for (std::size_t i = 0; i < data.size(); ++i) out << (i % 24 ? "" : "\n ") << static_cast<unsigned>(data[i]) << ",";
  out << "\n};\n";
}

}  // namespace win::ui::drawn
