// Draws the application icon and writes it as a multi-image ICO file: 16, 32
// and 48 pixels square, each at 4, 8 and 32 bits per pixel; optionally also
// the three sizes as PNG files (RGBA, the ICO's 32-bit images) for the
// desktop's icon theme.
//
//   MakeIcon <output.ico> [<png-folder>]
//
// The PNG files are <png-folder>/pravoly-16.png, -32.png and -48.png.
//
// The artwork is a strip of film with a play triangle and a small padlock in
// its lower right corner. Shapes are signed-distance functions in a 48-unit
// design space; each pixel is the average of 8 x 8 samples, which gives clean
// anti-aliased edges at 32 bits per pixel. Palette images take an adaptive
// palette (median cut) and map every pixel to its nearest palette colour.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kDesignSize = 48.0;
constexpr int kSamples = 8;  // per pixel and axis

struct Vec {
    double x, y;
};

Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y};
}
double Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y;
}
double Length(Vec a) {
    return std::sqrt(Dot(a, a));
}

// An opaque colour, components 0..1.
struct Colour {
    double r, g, b;
};

Colour Hex(std::uint32_t rgb) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

Colour Mix(Colour a, Colour b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Signed distance (negative inside) to a rectangle [x0,x1] x [y0,y1] whose
// corners are rounded with radius r.
double RoundBox(Vec p, double x0, double y0, double x1, double y1, double r) {
    const double qx = std::abs(p.x - (x0 + x1) / 2) - (x1 - x0) / 2 + r;
    const double qy = std::abs(p.y - (y0 + y1) / 2) - (y1 - y0) / 2 + r;
    const double outside = Length({std::max(qx, 0.0), std::max(qy, 0.0)});
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

double Circle(Vec p, Vec c, double r) {
    return Length(p - c) - r;
}

double DistanceToSegment(Vec p, Vec a, Vec b) {
    const Vec ab = b - a;
    const double t = std::clamp(Dot(p - a, ab) / Dot(ab, ab), 0.0, 1.0);
    return Length(p - Vec{a.x + ab.x * t, a.y + ab.y * t});
}

double Cross(Vec a, Vec b) {
    return a.x * b.y - a.y * b.x;
}

// Signed distance to the triangle a, b, c.
double Triangle(Vec p, Vec a, Vec b, Vec c) {
    const double d = std::min(
        {DistanceToSegment(p, a, b), DistanceToSegment(p, b, c), DistanceToSegment(p, c, a)});
    const double s1 = Cross(b - a, p - a);
    const double s2 = Cross(c - b, p - b);
    const double s3 = Cross(a - c, p - c);
    const bool inside = (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
    return inside ? -d : d;
}

// What differs between the sizes: detail that must fall on whole pixels.
struct Layout {
    int holes;                         // sprocket holes per row
    double holePitch;                  // design units from one hole to the next
    double holeWidth;                  // design units
    double lockScale;                  // padlock size relative to the 48-pixel drawing
    double outline;                    // outline width around the padlock, design units
    Vec playTop, playBottom, playTip;  // corners of the play triangle
};

Layout LayoutFor(int size) {
    const double pixel = kDesignSize / size;
    switch (size) {
        case 16:
            return {4, 9.0, 3.0, 1.0, pixel, {15, 16.5}, {15, 31.5}, {27, 24}};
        case 32:
            return {6, 6.0, 3.0, 1.05, pixel, {17.5, 17.5}, {17.5, 30.5}, {29.5, 24}};
        default:
            return {6, 6.0, 4.0, 1.0, 1.25 * pixel, {17.5, 17.5}, {17.5, 30.5}, {29.5, 24}};
    }
}

// The padlock, anchored at the icon's lower right corner: the outer edge of
// its outline stays inside the 45-unit square, so the corner pixel is clear.
struct Padlock {
    double bodyX0, bodyY0, bodyX1, bodyY1, bodyRadius;
    Vec shackleCentre;
    double shackleRadius, shackleThickness;
    Vec keyholeCentre;
    double keyholeRadius;

    explicit Padlock(const Layout& layout) {
        const double s = layout.lockScale;
        const double right = 45.0 - layout.outline;
        bodyX1 = right;
        bodyY1 = right;
        bodyX0 = right - 14.0 * s;
        bodyY0 = right - 12.0 * s;
        bodyRadius = 2.0 * s;
        shackleThickness = 2.6 * s;
        shackleRadius = 4.2 * s;
        shackleCentre = {(bodyX0 + bodyX1) / 2, bodyY0 - 0.5 * s};
        keyholeCentre = {shackleCentre.x, bodyY0 + 5.0 * s};
        keyholeRadius = 1.6 * s;
    }

    double Body(Vec p) const { return RoundBox(p, bodyX0, bodyY0, bodyX1, bodyY1, bodyRadius); }

    // The upper half of a ring with straight legs down into the body.
    double Shackle(Vec p) const {
        const Vec c = shackleCentre;
        const double half = shackleThickness / 2;
        const double ring = std::max(std::abs(Length(p - c) - shackleRadius) - half, p.y - c.y);
        const double legTop = c.y;
        const double legBottom = bodyY0 + 1.0;
        const double left = RoundBox(p, c.x - shackleRadius - half, legTop,
                                     c.x - shackleRadius + half, legBottom, 0.0);
        const double right = RoundBox(p, c.x + shackleRadius - half, legTop,
                                      c.x + shackleRadius + half, legBottom, 0.0);
        return std::min({ring, left, right});
    }

    double Keyhole(Vec p) const {
        const double round = Circle(p, keyholeCentre, keyholeRadius);
        const double slot = RoundBox(p, keyholeCentre.x - 0.7 * keyholeRadius, keyholeCentre.y,
                                     keyholeCentre.x + 0.7 * keyholeRadius,
                                     keyholeCentre.y + 2.6 * keyholeRadius, 0.3);
        return std::min(round, slot);
    }
};

// The colour of the drawing at one sample point, or false where it is clear.
bool Sample(Vec p, const Layout& layout, const Padlock& lock, Colour& out) {
    bool hit = false;
    // Film body, dark with a faint vertical sheen.
    if (RoundBox(p, 3, 6, 45, 42, 4) < 0) {
        out = Mix(Hex(0x434B5A), Hex(0x1C2027), (p.y - 6) / 36);
        hit = true;
        // Sprocket holes in the bands above and below the picture.
        const double first = 24.0 - ((layout.holes - 1) * layout.holePitch + layout.holeWidth) / 2;
        for (int i = 0; i < layout.holes; ++i) {
            const double x0 = first + i * layout.holePitch;
            const double x1 = x0 + layout.holeWidth;
            if (RoundBox(p, x0, 9, x1, 12, 0.6) < 0 || RoundBox(p, x0, 36, x1, 39, 0.6) < 0) {
                out = Hex(0xE3E8EE);
            }
        }
        // The picture: a blue screen with a play triangle.
        if (RoundBox(p, 6, 15, 42, 33, 1.5) < 0) {
            out = Mix(Hex(0x5BB2FF), Hex(0x1755C0), (p.y - 15) / 18);
            if (Triangle(p, layout.playTop, layout.playBottom, layout.playTip) < -0.3) {
                out = Mix(Hex(0xFFFFFF), Hex(0xDCE9F7),
                          (p.y - layout.playTop.y) / (layout.playBottom.y - layout.playTop.y));
            }
        }
    }
    // Padlock: a dark outline around shackle and body, then the parts.
    const double shackle = lock.Shackle(p);
    const double body = lock.Body(p);
    if (std::min(shackle, body) < layout.outline) {
        out = Hex(0x3A2A05);
        hit = true;
        if (shackle < 0) {
            out = Mix(Hex(0xF1F4F6), Hex(0x9AA6AE),
                      (p.x - lock.bodyX0) / (lock.bodyX1 - lock.bodyX0));
        }
        if (body < 0) {
            out = Mix(Hex(0xFFD95A), Hex(0xE39A0E),
                      (p.y - lock.bodyY0) / (lock.bodyY1 - lock.bodyY0));
            if (lock.Keyhole(p) < 0) {
                out = Hex(0x4A3506);
            }
        }
    }
    return hit;
}

// A drawn image, 8 bits per channel, not premultiplied, top row first.
struct Image {
    int size = 0;
    std::vector<std::array<std::uint8_t, 4>> pixels;  // r, g, b, a

    const std::array<std::uint8_t, 4>& At(int x, int y) const { return pixels[y * size + x]; }
};

std::uint8_t ToByte(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

Image Draw(int size) {
    const Layout layout = LayoutFor(size);
    const Padlock lock(layout);
    const double scale = kDesignSize / size;
    Image image;
    image.size = size;
    image.pixels.resize(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Vec p{(x + (sx + 0.5) / kSamples) * scale,
                                (y + (sy + 0.5) / kSamples) * scale};
                    Colour c{};
                    if (Sample(p, layout, lock, c)) {
                        r += c.r;
                        g += c.g;
                        b += c.b;
                        ++covered;
                    }
                }
            }
            auto& px = image.pixels[static_cast<size_t>(y) * size + x];
            if (covered == 0) {
                px = {0, 0, 0, 0};
            } else {
                px = {ToByte(r / covered), ToByte(g / covered), ToByte(b / covered),
                      ToByte(static_cast<double>(covered) / (kSamples * kSamples))};
            }
        }
    }
    return image;
}

using Rgb = std::array<int, 3>;

// Palette images show a pixel where it is at least half covered.
bool IsShown(const std::array<std::uint8_t, 4>& px) {
    return px[3] >= 128;
}

// An adaptive palette of `count` colours: entry 0 is black (the colour under
// the transparent pixels), the others come from a median cut of the shown
// pixels. Unused entries stay black.
std::vector<Rgb> MakePalette(const Image& image, int count) {
    std::vector<Rgb> colours;
    for (const auto& px : image.pixels) {
        if (IsShown(px)) {
            colours.push_back({px[0], px[1], px[2]});
        }
    }
    std::vector<std::vector<Rgb>> boxes;
    if (!colours.empty()) {
        boxes.push_back(colours);
    }
    while (static_cast<int>(boxes.size()) < count - 1) {
        // Split the box with the widest channel range, weighted by its population.
        int best = -1, bestAxis = 0;
        double bestScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            for (int axis = 0; axis < 3; ++axis) {
                auto [lo, hi] = std::minmax_element(
                    boxes[i].begin(), boxes[i].end(),
                    [axis](const Rgb& a, const Rgb& b) { return a[axis] < b[axis]; });
                const double range = (*hi)[axis] - (*lo)[axis];
                const double score = range * std::sqrt(static_cast<double>(boxes[i].size()));
                if (range > 0 && score > bestScore) {
                    best = static_cast<int>(i);
                    bestAxis = axis;
                    bestScore = score;
                }
            }
        }
        if (best < 0) {
            break;
        }
        auto& box = boxes[best];
        std::sort(box.begin(), box.end(),
                  [bestAxis](const Rgb& a, const Rgb& b) { return a[bestAxis] < b[bestAxis]; });
        std::vector<Rgb> upper(box.begin() + box.size() / 2, box.end());
        box.resize(box.size() / 2);
        boxes.push_back(std::move(upper));
    }
    std::vector<Rgb> palette(count, Rgb{0, 0, 0});
    for (size_t i = 0; i < boxes.size(); ++i) {
        long sum[3] = {0, 0, 0};
        for (const Rgb& c : boxes[i]) {
            for (int axis = 0; axis < 3; ++axis) {
                sum[axis] += c[axis];
            }
        }
        const long n = static_cast<long>(boxes[i].size());
        for (int axis = 0; axis < 3; ++axis) {
            palette[i + 1][axis] = static_cast<int>((sum[axis] + n / 2) / n);
        }
    }
    return palette;
}

int NearestIndex(const std::vector<Rgb>& palette, const std::array<std::uint8_t, 4>& px) {
    int best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = px[0] - palette[i][0];
        const long dg = px[1] - palette[i][1];
        const long db = px[2] - palette[i][2];
        // Weighted towards green, to which the eye is most sensitive.
        const long distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

void PutU16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

size_t RowBytes(int width, int bitsPerPixel) {
    return static_cast<size_t>((width * bitsPerPixel + 31) / 32) * 4;
}

// One icon image as a DIB: BITMAPINFOHEADER (height doubled for the mask),
// palette, XOR bitmap and AND mask, rows bottom-up and padded to 32 bits.
std::vector<std::uint8_t> EncodeImage(const Image& image, int bitsPerPixel) {
    const int size = image.size;
    const size_t xorRow = RowBytes(size, bitsPerPixel);
    const size_t andRow = RowBytes(size, 1);
    const int colours = bitsPerPixel <= 8 ? 1 << bitsPerPixel : 0;
    std::vector<std::uint8_t> out;
    PutU32(out, 40);                        // biSize
    PutU32(out, size);                      // biWidth
    PutU32(out, 2 * size);                  // biHeight: XOR and AND
    PutU16(out, 1);                         // biPlanes
    PutU16(out, bitsPerPixel);              // biBitCount
    PutU32(out, 0);                         // biCompression: BI_RGB
    PutU32(out, (xorRow + andRow) * size);  // biSizeImage
    PutU32(out, 0);                         // biXPelsPerMeter
    PutU32(out, 0);                         // biYPelsPerMeter
    PutU32(out, 0);                         // biClrUsed: all
    PutU32(out, 0);                         // biClrImportant

    std::vector<Rgb> palette;
    if (colours > 0) {
        palette = MakePalette(image, colours);
        for (const Rgb& c : palette) {
            out.insert(out.end(), {static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[1]),
                                   static_cast<std::uint8_t>(c[0]), 0});
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(xorRow, 0);
        for (int x = 0; x < size; ++x) {
            const auto& px = image.At(x, y);
            if (bitsPerPixel == 32) {
                // Straight colour; the alpha channel carries the coverage.
                row[4 * x + 0] = px[2];
                row[4 * x + 1] = px[1];
                row[4 * x + 2] = px[0];
                row[4 * x + 3] = px[3];
                continue;
            }
            const int index = IsShown(px) ? NearestIndex(palette, px) : 0;
            if (bitsPerPixel == 8) {
                row[x] = static_cast<std::uint8_t>(index);
            } else {
                row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    // AND mask: a set bit lets the background through. At 32 bits per pixel
    // only fully clear pixels are masked, so readers that combine mask and
    // alpha keep the soft edges.
    for (int y = size - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(andRow, 0);
        for (int x = 0; x < size; ++x) {
            const auto& px = image.At(x, y);
            const bool clear = bitsPerPixel == 32 ? px[3] == 0 : !IsShown(px);
            if (clear) {
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

struct Entry {
    int size;
    int bitsPerPixel;
    std::vector<std::uint8_t> data;
};

// ICONDIR, then one ICONDIRENTRY per image, then the images.
std::vector<std::uint8_t> EncodeIcon(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out;
    PutU16(out, 0);  // reserved
    PutU16(out, 1);  // type: icon
    PutU16(out, static_cast<unsigned>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        out.push_back(static_cast<std::uint8_t>(e.size));                        // width
        out.push_back(static_cast<std::uint8_t>(e.size));                        // height
        out.push_back(static_cast<std::uint8_t>(e.bitsPerPixel == 4 ? 16 : 0));  // colours
        out.push_back(0);                                                        // reserved
        PutU16(out, 1);                                                          // planes
        PutU16(out, e.bitsPerPixel);
        PutU32(out, static_cast<std::uint32_t>(e.data.size()));
        PutU32(out, offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const Entry& e : entries) {
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

void PutU32BigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}

// The CRC-32 of PNG chunks (ISO 3309, reflected, polynomial 0xEDB88320).
std::uint32_t Crc32(const std::uint8_t* data, size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

void PutChunk(std::vector<std::uint8_t>& out, const char type[5],
              const std::vector<std::uint8_t>& data) {
    PutU32BigEndian(out, static_cast<std::uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutU32BigEndian(out, Crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks: the icons are
// small, and no compressor is needed to write them.
std::vector<std::uint8_t> ZlibStored(const std::vector<std::uint8_t>& data) {
    constexpr size_t kMaxBlock = 65535;
    std::vector<std::uint8_t> out = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary
    size_t pos = 0;
    do {
        const size_t length = std::min(kMaxBlock, data.size() - pos);
        const bool last = pos + length == data.size();
        out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00
        PutU16(out, static_cast<unsigned>(length));
        PutU16(out, static_cast<unsigned>(~length & 0xFFFF));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    } while (pos < data.size());
    std::uint32_t a = 1, b = 0;  // Adler-32
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutU32BigEndian(out, (b << 16) | a);
    return out;
}

// The image as a PNG file: 8-bit RGBA, not interlaced, filter 0 on every row.
std::vector<std::uint8_t> EncodePng(const Image& image) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutU32BigEndian(header, static_cast<std::uint32_t>(image.size));
    PutU32BigEndian(header, static_cast<std::uint32_t>(image.size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth, RGBA, deflate, filter, no interlace
    PutChunk(out, "IHDR", header);
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < image.size; ++y) {
        rows.push_back(0);
        for (int x = 0; x < image.size; ++x) {
            const auto& px = image.At(x, y);
            rows.insert(rows.end(), px.begin(), px.end());
        }
    }
    PutChunk(out, "IDAT", ZlibStored(rows));
    PutChunk(out, "IEND", {});
    return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "MakeIcon: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: MakeIcon <output.ico> [<png-folder>]\n");
        return 2;
    }
    std::vector<Entry> entries;
    for (int size : {16, 32, 48}) {
        const Image image = Draw(size);
        for (int bitsPerPixel : {4, 8, 32}) {
            entries.push_back({size, bitsPerPixel, EncodeImage(image, bitsPerPixel)});
        }
        if (argc == 3 &&
            !WriteFile(std::string(argv[2]) + "/pravoly-" + std::to_string(size) + ".png",
                       EncodePng(image))) {
            return 1;
        }
    }
    return WriteFile(argv[1], EncodeIcon(entries)) ? 0 : 1;
}
