/*
 * Compiles the stb_image_write implementation, which only one source file of a program may do, and
 * uses it to encode test JPEGs in memory.
 */
#include "unit/ui/ImageFiles.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace vorn::test {

std::string EncodeJpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
  std::string jpeg;
  // The writer may deliver the file in several pieces, so each is appended.
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
  };
  stbi_write_jpg_to_func(append, &jpeg, static_cast<int>(width), static_cast<int>(height), 3, pixels.data(),
                         95);
  return jpeg;
}

}  // namespace vorn::test
