// The tray icon's pixels in the status-notifier layout: ARGB, network byte order, row by row.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/glib_ptr.hpp"
#include "framework/tray_icon.hpp"

namespace {

using pelimo::framework::tray_icon_pixmap_from_pixbuf;

// The rowstride may exceed width times four, so rows are addressed through it. The expected output
// moves each pixel's fourth byte to the front: {1,2,3,4} becomes {4,1,2,3}. The 16 bytes for 4
// pixels show that no row padding is copied.
TEST(TrayIconPixmap, RgbaBecomesArgbRowByRow) {
  const pelimo::GObjectPtr<GdkPixbuf> pixbuf{gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 2)};
  ASSERT_TRUE(pixbuf);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8 rgba[2][2][4] = {{{1, 2, 3, 4}, {5, 6, 7, 8}}, {{9, 10, 11, 12}, {13, 14, 15, 16}}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      for (int c = 0; c < 4; ++c) pixels[y * stride + x * 4 + c] = rgba[y][x][c];
    }
  }
  const auto pixmap = tray_icon_pixmap_from_pixbuf(pixbuf.get());
  EXPECT_EQ(pixmap.width, 2);
  EXPECT_EQ(pixmap.height, 2);
  EXPECT_EQ(pixmap.argb, (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11, 16, 13, 14, 15}));
}

TEST(TrayIconPixmap, OpaqueImagesGetFullAlpha) {
  // With no alpha channel the source has three bytes per pixel, and the conversion puts 255 in
  // front of each pixel.
  const pelimo::GObjectPtr<GdkPixbuf> pixbuf{gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1)};
  ASSERT_TRUE(pixbuf);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  pixels[0] = 10;
  pixels[1] = 20;
  pixels[2] = 30;
  EXPECT_EQ(tray_icon_pixmap_from_pixbuf(pixbuf.get()).argb, (std::vector<std::uint8_t>{255, 10, 20, 30}));
}

TEST(TrayIconPixmap, NoImageGivesNoPixels) {
  // A null pixbuf yields an empty pixel buffer rather than a failure.
  EXPECT_TRUE(tray_icon_pixmap_from_pixbuf(nullptr).argb.empty());
}

}  // namespace
