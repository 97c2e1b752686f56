#include "repaint/encode.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace orvistan::repaint;

TEST(EncodeSmoke, Bitmap32) {
    std::vector<std::uint8_t> slot(40 + 32 * 32 * 4 + 32 * 4, 0);
    slot[0] = 40;
    slot[4] = 32;
    slot[8] = 64;
    slot[12] = 1;
    slot[14] = 32;
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const auto out = encodeImage({32, 32, slot}, picture);
    EXPECT_TRUE(out.fits) << out.why;
    EXPECT_EQ(out.bytes.size(), slot.size());
}
