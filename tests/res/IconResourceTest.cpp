// The application icon: a well-formed ICO file of nine images (16, 32 and 48
// pixels at 4, 8 and 32 bits per pixel) that Qt's ICO reader decodes, with
// clear corners, an opaque centre and soft edges where alpha allows them.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "res/Resources.h"

namespace {

unsigned U16(std::span<const std::uint8_t> b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}

std::uint32_t U32(std::span<const std::uint8_t> b, size_t at) {
    return U16(b, at) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

size_t RowBytes(unsigned width, unsigned bits) {
    return (width * bits + 31) / 32 * 4;
}

const std::set<std::pair<int, int>> kExpectedImages = {
    {16, 4}, {16, 8}, {16, 32}, {32, 4}, {32, 8}, {32, 32}, {48, 4}, {48, 8}, {48, 32},
};

}  // namespace

TEST(IconResource, OnlyTheApplicationIconExists) {
    EXPECT_FALSE(FindResourceIcon(128).empty());
    for (int id : {0, 1, 100, 127, 129}) {
        EXPECT_TRUE(FindResourceIcon(id).empty()) << id;
    }
}

// The directory and every DIB entry, checked byte by byte against the layout
// an ICO reader relies on.
TEST(IconResource, FileStructureIsConsistent) {
    const std::span<const std::uint8_t> ico = FindResourceIcon(128);
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(U16(ico, 0), 0u);  // reserved
    EXPECT_EQ(U16(ico, 2), 1u);  // icon
    const unsigned count = U16(ico, 4);
    ASSERT_EQ(count, 9u);
    ASSERT_GE(ico.size(), 6 + 16 * count);

    std::set<std::pair<int, int>> seen;
    size_t expectedOffset = 6 + 16 * count;
    for (unsigned i = 0; i < count; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const size_t e = 6 + 16 * i;
        const unsigned width = ico[e], height = ico[e + 1], colours = ico[e + 2];
        const unsigned bits = U16(ico, e + 6);
        const std::uint32_t size = U32(ico, e + 8), offset = U32(ico, e + 12);
        EXPECT_EQ(width, height);
        EXPECT_EQ(ico[e + 3], 0u);
        EXPECT_EQ(U16(ico, e + 4), 1u);  // planes
        EXPECT_EQ(colours, bits == 4 ? 16u : 0u);
        EXPECT_EQ(offset, expectedOffset) << "images follow one another";
        ASSERT_LE(size_t{offset} + size, ico.size());
        expectedOffset = offset + size;

        // BITMAPINFOHEADER: height doubled for the AND mask, uncompressed.
        ASSERT_GE(size, 40u);
        EXPECT_EQ(U32(ico, offset), 40u);
        EXPECT_EQ(U32(ico, offset + 4), width);
        EXPECT_EQ(U32(ico, offset + 8), 2 * height);
        EXPECT_EQ(U16(ico, offset + 12), 1u);
        EXPECT_EQ(U16(ico, offset + 14), bits);
        EXPECT_EQ(U32(ico, offset + 16), 0u);
        const size_t palette = bits <= 8 ? (size_t{1} << bits) * 4 : 0;
        const size_t pixels = (RowBytes(width, bits) + RowBytes(width, 1)) * height;
        EXPECT_EQ(U32(ico, offset + 20), pixels);
        EXPECT_EQ(size, 40 + palette + pixels);
        seen.insert({static_cast<int>(width), static_cast<int>(bits)});
    }
    EXPECT_EQ(expectedOffset, ico.size()) << "nothing after the last image";
    EXPECT_EQ(seen, kExpectedImages);
}

TEST(IconResource, QtDecodesNineImages) {
    const std::span<const std::uint8_t> ico = FindResourceIcon(128);
    QByteArray bytes(reinterpret_cast<const char*>(ico.data()), static_cast<qsizetype>(ico.size()));
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "ico");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    ASSERT_EQ(reader.imageCount(), 9);

    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < reader.imageCount(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        ASSERT_EQ(image.width(), image.height());
        // Qt keeps the stored depth as a text key; decoded images are 32-bit.
        const int bits = image.text("_q_icoOrigDepth").toInt();
        seen.insert({image.width(), bits});

        const int last = image.width() - 1;
        for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) {
            EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << "corner " << x << "," << y;
        }
        EXPECT_EQ(qAlpha(image.pixel(last / 2, last / 2)), 255) << "centre";

        int soft = 0, opaque = 0;
        for (int y = 0; y <= last; ++y) {
            for (int x = 0; x <= last; ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                soft += alpha > 0 && alpha < 255;
                opaque += alpha == 255;
            }
        }
        // Only the 32-bit images carry partial coverage; palette images have a mask.
        if (bits == 32) {
            EXPECT_GT(soft, 0) << "anti-aliased edges";
        } else {
            EXPECT_EQ(soft, 0);
        }
        EXPECT_GT(opaque, image.width() * image.height() / 2) << "the drawing fills the icon";
    }
    EXPECT_EQ(seen, kExpectedImages);
}

// The palette images are faithful to the full-colour drawing: the same pixels
// are shown and their colours stay close.
TEST(IconResource, PaletteImagesFollowTheFullColourImage) {
    const std::span<const std::uint8_t> ico = FindResourceIcon(128);
    QByteArray bytes(reinterpret_cast<const char*>(ico.data()), static_cast<qsizetype>(ico.size()));
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "ico");
    std::map<std::pair<int, int>, QImage> images;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        QImage image = reader.read();
        const int bits = image.text("_q_icoOrigDepth").toInt();
        images[{image.width(), bits}] = image.convertToFormat(QImage::Format_ARGB32);
    }
    for (int size : {16, 32, 48}) {
        const QImage& full = images[{size, 32}];
        ASSERT_FALSE(full.isNull());
        for (int bits : {4, 8}) {
            SCOPED_TRACE(std::to_string(size) + " px at " + std::to_string(bits) + " bpp");
            const QImage& indexed = images[{size, bits}];
            ASSERT_FALSE(indexed.isNull());
            const int tolerance = bits == 8 ? 24 : 72;
            long totalError = 0;
            int shown = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const QRgb a = full.pixel(x, y), b = indexed.pixel(x, y);
                    EXPECT_EQ(qAlpha(a) >= 128, qAlpha(b) == 255) << x << "," << y;
                    if (qAlpha(b) == 255 && qAlpha(a) == 255) {
                        const int error =
                            std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                        EXPECT_LE(error, tolerance * 2) << x << "," << y;
                        totalError += error;
                        ++shown;
                    }
                }
            }
            ASSERT_GT(shown, 0);
            EXPECT_LE(totalError / shown, tolerance / 3) << "mean error";
        }
    }
}
