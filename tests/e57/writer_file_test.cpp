// What the writer puts on disk, checked without e57::Reader: pages, header, XML, sections.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cfloat>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "E57SimpleWriter.h"
#include "bitpack_encode.h"
#include "paged_writer.h"
#include "xml_writer.h"
#include "support/e57_columns.h"
#include "writer_test_util.h"

namespace {

using writertest::le16;
using writertest::le64;
using writertest::loadE57;
using writertest::physicalToLogical;

// Reads `bits`-bit records LSB-first from a byte string.
std::uint64_t readBits(const std::string& s, std::uint64_t index, unsigned bits) {
    std::uint64_t v = 0;
    for (unsigned k = 0; k < bits; ++k) {
        const std::uint64_t bit = index * bits + k;
        v |= std::uint64_t((static_cast<unsigned char>(s[bit / 8]) >> (bit % 8)) & 1u) << k;
    }
    return v;
}

// An empty file is written with a custom guid and metadata, then loaded raw by loadE57 and parsed
// with pugixml, so every check here reads bytes on disk rather than going through a reader's
// interpretation.
TEST(WriterFile, EmptyFileLayoutHeaderAndXml) {
    testsupport::TempDir dir;
    const auto path = dir / "empty.e57";
    e57::WriterOptions options;
    options.guid = "file-guid-1";
    // The metadata holds '&', '<' and the CDATA terminator ']]>', so it can only come back intact
    // if the writer escapes or splits it correctly.
    options.coordinateMetadata = "EPSG:31256 & <local> ]]> end";
    e57::Writer writer(path.string(), options);
    EXPECT_TRUE(writer.IsOpen());
    EXPECT_TRUE(writer.Close());
    EXPECT_FALSE(writer.IsOpen());
    // A second Close returns false and leaves the writer closed.
    EXPECT_FALSE(writer.Close());

    const auto f = loadE57(path);
    ASSERT_GT(f.physical.size(), 0u);
    // The physical file is whole 1024-byte pages, and badPages counts the pages loadE57 rejects,
    // so zero means every page passed its check.
    EXPECT_EQ(f.physical.size() % 1024, 0u);
    EXPECT_EQ(f.badPages, 0u);
    EXPECT_EQ(f.signature, "ASTM-E57");
    EXPECT_EQ(f.major, 1u);
    EXPECT_EQ(f.minor, 0u);
    EXPECT_EQ(f.filePhysicalLength, f.physical.size());
    EXPECT_EQ(f.pageSize, 1024u);
    // The XML starts at physical offset 48, right after the 48-byte file header, because an empty
    // file has no binary sections before it.
    EXPECT_EQ(f.xmlPhysicalOffset, 48u);
    EXPECT_EQ(f.xmlLogicalLength % 4, 0u);
    ASSERT_FALSE(f.xml.empty());
    // rfind with start position 0 can only match at the very beginning, so this is a starts-with
    // test for the XML declaration.
    EXPECT_EQ(f.xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(f.xml.data(), f.xml.size()));
    const pugi::xml_node root = doc.child("e57Root");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.attribute("type").value(), "Structure");
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.astm.org/COMMIT/E57/2010-e57-v1.0");
    EXPECT_STREQ(root.child("formatName").text().get(), "ASTM E57 3D Imaging Data File");
    EXPECT_STREQ(root.child("guid").text().get(), "file-guid-1");
    EXPECT_STREQ(root.child("versionMajor").attribute("type").value(), "Integer");
    EXPECT_EQ(root.child("versionMajor").text().as_int(), 1);
    // as_int falls back to -1 only when the text is empty, so this proves versionMinor is present
    // but written with no text.
    EXPECT_EQ(root.child("versionMinor").text().as_int(-1), -1);  // empty element = 0
    std::string metadata;  // a "]]>" splits the text over two CDATA sections
    // Concatenating every child node of coordinateMetadata rejoins the split CDATA pieces into the
    // original string.
    for (pugi::xml_node c = root.child("coordinateMetadata").first_child(); c; c = c.next_sibling())
        metadata += c.value();
    EXPECT_EQ(metadata, "EPSG:31256 & <local> ]]> end");
    EXPECT_TRUE(root.child("e57LibraryVersion"));
    // With default options no creationDateTime element is written.
    EXPECT_FALSE(root.child("creationDateTime"));
    for (const char* name : {"data3D", "images2D"}) {
        const pugi::xml_node v = root.child(name);
        ASSERT_TRUE(v) << name;
        EXPECT_STREQ(v.attribute("type").value(), "Vector");
        EXPECT_STREQ(v.attribute("allowHeterogeneousChildren").value(), "1");
        // Both vectors must have no element child; for an empty node first_child is null, whose
        // type is not node_element.
        EXPECT_FALSE(v.first_child().type() == pugi::node_element);
    }
}

// A braced GUID is 38 characters: 32 hex digits, 4 dashes and 2 braces. Index 15 is the first
// digit of the third group, the version nibble, and index 20 is the first digit of the fourth
// group, which for this variant is 8, 9, A or B.
TEST(WriterFile, GeneratedGuidsAreBracedUpperCaseVersion4) {
    testsupport::TempDir dir;
    const auto path = dir / "guid.e57";
    {
        e57::WriterOptions options;
        e57::Writer writer(path.string(), options);
    }  // the destructor closes
    // The scope above closed the writer through its destructor alone, with no call to Close.
    const auto f = loadE57(path);
    EXPECT_EQ(f.badPages, 0u);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(f.xml.data(), f.xml.size()));
    const std::string guid = doc.child("e57Root").child("guid").text().get();
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    EXPECT_EQ(guid[15], '4');
    EXPECT_NE(std::string("89AB").find(guid[20]), std::string::npos);
    for (char c : guid)
        EXPECT_TRUE(std::string("{}-0123456789ABCDEF").find(c) != std::string::npos) << guid;
}

// The writer throws from its constructor with ErrorOpenFailed when the directory does not exist,
// and its message names the failing path.
TEST(WriterFile, CannotCreateFileThrowsOpenFailed) {
    e57::WriterOptions options;
    try {
        e57::Writer writer("/nonexistent-dir-e57w/x.e57", options);
        // This line is reached only if the constructor returned normally, which counts as a
        // failure here.
        FAIL() << "no exception";
    } catch (const e57::E57Exception& e) {
        EXPECT_EQ(e.errorCode(), e57::ErrorOpenFailed);
        EXPECT_NE(std::string(e.what()).find("/nonexistent-dir-e57w/x.e57"), std::string::npos)
            << e.what();
    }
}

// One scan of double xyz, 8-bit colour and float intensity: the section header, the packets and
// the stream bytes decoded by hand.
TEST(WriterFile, CompressedVectorSectionPacketsAndStreams) {
    testsupport::TempDir dir;
    const auto path = dir / "scan.e57";
    // Ten thousand records at 31 bytes each exceed one 64 KiB packet, so the stream has to span
    // several data packets.
    const std::size_t n = 10000;
    testsupport::E57Columns p(n);
    for (std::size_t i = 0; i < n; ++i) {
        // x carries a large offset plus millimetre steps, so an exact double round trip needs all
        // 64 bits.
        p.x[i] = 500000.0 + 0.001 * double(i);
        p.y[i] = -12.25 * double(i);
        p.z[i] = std::sin(double(i));
        p.intensity[i] = double(i % 1000) / 1000.0;
        p.red[i] = std::uint16_t(i % 256);
        p.green[i] = std::uint16_t((i * 7) % 256);
        p.blue[i] = 255;
    }
    // 99 is a sentinel value; reading 0 afterwards proves WriteData3DData returned the index of
    // the first scan.
    std::uint64_t scanIndex = 99;
    {
        e57::WriterOptions options;
        e57::Writer writer(path.string(), options);
        e57::Data3D h;
        h.guid = "scan-guid";
        h.pointCount = n;
        h.colorLimits.colorRedMaximum = h.colorLimits.colorGreenMaximum =
            h.colorLimits.colorBlueMaximum = 255;
        h.intensityLimits.intensityMaximum = 1.0;
        h.pointFields.cartesianXField = h.pointFields.cartesianYField =
            h.pointFields.cartesianZField = true;
        h.pointFields.colorRedField = h.pointFields.colorGreenField = h.pointFields.colorBlueField =
            true;
        h.pointFields.intensityField = true;
        h.pointFields.pointRangeNodeType = e57::NumericalNodeType::Double;
        const e57::Data3DPointsDouble b = p.buffers(true, true);
        scanIndex = static_cast<std::uint64_t>(writer.WriteData3DData(h, b));
        writer.Close();
    }
    EXPECT_EQ(scanIndex, 0u);
    const auto f = loadE57(path);
    EXPECT_EQ(f.physical.size() % 1024, 0u);
    EXPECT_EQ(f.badPages, 0u);
    EXPECT_EQ(f.filePhysicalLength, f.physical.size());

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(f.xml.data(), f.xml.size()));
    const pugi::xml_node scan = doc.child("e57Root").child("data3D").child("vectorChild");
    ASSERT_TRUE(scan);
    EXPECT_STREQ(scan.child("guid").text().get(), "scan-guid");
    EXPECT_FALSE(scan.child("pose"));             // identity is not written
    EXPECT_FALSE(scan.child("cartesianBounds"));  // defaults are not written
    EXPECT_EQ(scan.child("colorLimits").child("colorRedMaximum").text().as_int(), 255);
    const pugi::xml_node points = scan.child("points");
    ASSERT_STREQ(points.attribute("type").value(), "CompressedVector");
    EXPECT_EQ(points.attribute("recordCount").as_ullong(), n);
    EXPECT_STREQ(points.child("codecs").attribute("allowHeterogeneousChildren").value(), "1");
    const pugi::xml_node proto = points.child("prototype");
    std::vector<std::string> names;
    // The prototype's child order sets the order of streams in each packet: 0 is x, 3 is
    // intensity, 4 to 6 are the colours.
    for (pugi::xml_node c = proto.first_child(); c; c = c.next_sibling()) names.push_back(c.name());
    EXPECT_EQ(names,
              (std::vector<std::string>{"cartesianX", "cartesianY", "cartesianZ", "intensity",
                                        "colorRed", "colorGreen", "colorBlue"}));
    EXPECT_STREQ(proto.child("cartesianX").attribute("type").value(), "Float");
    // A Float with no precision attribute is double, and the missing minimum shows that the
    // default bounds are left out.
    EXPECT_FALSE(proto.child("cartesianX").attribute("precision"));  // double
    EXPECT_FALSE(proto.child("cartesianX").attribute("minimum"));
    EXPECT_STREQ(proto.child("intensity").attribute("precision").value(), "single");
    EXPECT_STREQ(proto.child("intensity").attribute("maximum").value(), "1");
    EXPECT_STREQ(proto.child("colorRed").attribute("type").value(), "Integer");
    EXPECT_STREQ(proto.child("colorRed").attribute("minimum").value(), "0");
    EXPECT_STREQ(proto.child("colorRed").attribute("maximum").value(), "255");

    // The section sits at logical offset 48, right after the header, so the XML must follow the
    // binary data here.
    const std::uint64_t section = physicalToLogical(points.attribute("fileOffset").as_ullong());
    EXPECT_EQ(section, 48u);
    const std::string& L = f.logical;
    // Section header: byte 0 is 1 and bytes 1 to 7 are zero; then come a u64 section length, the
    // data offset and the index offset, both physical, for 32 bytes in all.
    EXPECT_EQ(static_cast<unsigned char>(L[section]), 1u);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(L[section + i], 0);
    const std::uint64_t sectionLength = le64(L, section + 8);
    EXPECT_EQ(sectionLength % 4, 0u);
    const std::uint64_t data = physicalToLogical(le64(L, section + 16));
    const std::uint64_t index = physicalToLogical(le64(L, section + 24));
    // Data packets begin right after the 32-byte section header.
    EXPECT_EQ(data, section + 32);
    ASSERT_GT(index, data);
    // The index packet comes last and is 32 bytes long, so it ends exactly at the end of the
    // section.
    EXPECT_EQ(index + 32, section + sectionLength);

    std::vector<std::string> streams(7);
    std::uint64_t at = data;
    std::size_t packets = 0;
    // Each data packet has type byte 1, its length minus one at bytes 2 and 3, a stream count at
    // bytes 4 and 5, then a 2-byte byte count per stream, followed by each stream's bytes in turn.
    while (at < index) {
        ASSERT_EQ(static_cast<unsigned char>(L[at]), 1u) << "data packet expected at " << at;
        // Storing the length minus one lets a 16-bit field express a full 65536-byte packet.
        const std::uint64_t length = le16(L, at + 2) + 1;
        ASSERT_LE(length, 65536u);
        EXPECT_EQ(length % 4, 0u);
        ASSERT_EQ(le16(L, at + 4), 7u);
        // The payload begins after the 6-byte header and the seven 2-byte counts, which is 20
        // bytes in.
        std::uint64_t off = at + 6 + 2 * 7;
        for (std::size_t s = 0; s < 7; ++s) {
            const std::uint64_t bytes = le16(L, at + 6 + 2 * s);
            streams[s].append(L, off, bytes);
            off += bytes;
        }
        EXPECT_LE(off, at + length);
        // Requiring off + 4 > end leaves at most 3 bytes of padding before the next 4-byte-aligned
        // packet.
        EXPECT_GT(off + 4, at + length);  // at most 3 padding bytes
        at += length;
        ++packets;
    }
    EXPECT_EQ(at, index);
    EXPECT_GE(packets, 5u);  // 31 bytes per record: about 2100 records per packet
    // Index packet: level 0, one entry pointing at the first data packet.
    EXPECT_EQ(L[index], 0);
    // An index packet's stored length of 31 means 32 bytes, and the 1 at bytes 4 and 5 is its
    // entry count.
    EXPECT_EQ(le16(L, index + 2), 31u);
    EXPECT_EQ(le16(L, index + 4), 1u);
    // The single entry holds record number 0 at +16 and the physical offset of the first data
    // packet at +24.
    EXPECT_EQ(le64(L, index + 16), 0u);
    EXPECT_EQ(physicalToLogical(le64(L, index + 24)), data);

    // The reassembled streams are raw: 8 bytes per double x, 4 per single-precision intensity, and
    // 1 per 0..255 colour, which packs into exactly 8 bits.
    ASSERT_EQ(streams[0].size(), 8 * n);
    ASSERT_EQ(streams[3].size(), 4 * n);
    ASSERT_EQ(streams[4].size(), n);
    // A step of 997 samples about eleven records spread over the whole stream.
    for (std::size_t i = 0; i < n; i += 997) {
        double vx;
        std::memcpy(&vx, streams[0].data() + 8 * i, 8);
        EXPECT_EQ(vx, p.x[i]);
        float vi;
        std::memcpy(&vi, streams[3].data() + 4 * i, 4);
        // Intensity is compared after narrowing to float, matching its single precision.
        EXPECT_EQ(vi, static_cast<float>(p.intensity[i]));
        EXPECT_EQ(static_cast<unsigned char>(streams[4][i]), p.red[i]);
        EXPECT_EQ(static_cast<unsigned char>(streams[5][i]), p.green[i]);
    }
}

TEST(WriterBitpack, OddWidthsPackLsbFirst) {
    for (unsigned bits : {1u, 3u, 8u, 13u, 16u, 31u, 32u, 33u, 57u, 64u}) {
        const std::size_t n = 203;  // not a multiple of 8: the tail byte is partial
        // Width 64 uses the int64 minimum so the full span fits; other widths use -1000 to test a
        // negative minimum.
        const std::int64_t minimum = bits == 64 ? std::numeric_limits<std::int64_t>::min() : -1000;
        std::vector<std::int64_t> values(n);
        // 1ULL << 64 is undefined, so the all-ones span for 64 bits is written out directly.
        const std::uint64_t span = bits == 64 ? ~0ULL : ((1ULL << bits) - 1);
        std::uint64_t state = 12345;
        for (std::size_t i = 0; i < n; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Record 0 takes the largest offset and record 1 the smallest; the rest take
            // pseudo-random offsets masked to the span.
            const std::uint64_t u = (i == 0) ? span : (i == 1 ? 0 : (state >> 7) & span);
            // The addition is done in unsigned arithmetic so that it wraps instead of overflowing
            // a signed value. For example, with 3 bits and minimum -1000, the values run from
            // -1000 to -993.
            values[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(minimum) + u);
        }
        // The buffer is 8 bytes longer than needed and filled with 0x55, so any write past the
        // packed bytes shows up.
        std::string out(e57::bitpack::packedBytes(n, bits) + 8, '\x55');
        const std::size_t written =
            e57::bitpack::encodeBits(values.data(), n, bits, minimum, e57::bitpack::TruncateToRaw{},
                                     reinterpret_cast<std::uint8_t*>(out.data()));
        // The packed size is the record bits rounded up to whole bytes. For example, 203 records
        // of 13 bits are 2639 bits, or 330 bytes, with 7 bits used in the last byte.
        ASSERT_EQ(written, e57::bitpack::packedBytes(n, bits)) << bits;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t u = readBits(out, i, bits);
            EXPECT_EQ(static_cast<std::int64_t>(static_cast<std::uint64_t>(minimum) + u), values[i])
                << bits << " " << i;
        }
        // Unused high bits of the last byte are zero; nothing beyond it is touched.
        const std::uint64_t usedBits = n * bits;
        if (usedBits % 8 != 0) {
            // Shifting out the used low bits of the last byte leaves only its unused high bits,
            // which must be zero.
            EXPECT_EQ(static_cast<unsigned char>(out[written - 1]) >> (usedBits % 8), 0u) << bits;
        }
        EXPECT_EQ(out[written], '\x55');
    }
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // bitsForRange gives the bits needed for hi - lo. A single value needs 0 bits, 1000 needs 10
    // bits, 8095 needs 13, and the full int64 range needs 64.
    const std::tuple<std::int64_t, std::int64_t, unsigned> ranges[] = {{0, 0, 0},
                                                                       {0, 1, 1},
                                                                       {0, 2, 2},
                                                                       {0, 255, 8},
                                                                       {-500, 500, 10},
                                                                       {-4000, 4095, 13},
                                                                       {0, 4294967295LL, 32},
                                                                       {kMin, kMax, 64}};
    for (const auto& [lo, hi, bits] : ranges)
        EXPECT_EQ(e57::bitpack::bitsForRange(lo, hi), bits) << lo << ".." << hi;
}

// The paged writer stores 1020 logical bytes in each 1024-byte physical page, as the final length
// check shows, and each page must still pass loadE57's check after appends and patches.
TEST(WriterPages, AppendPatchAndFinishKeepEveryChecksum) {
    testsupport::TempDir dir;
    const auto path = dir / "pages.bin";
    // An older, longer file there is emptied; an empty one is left as it is (its time stamp
    // too: no truncation, which costs a wait at close on ext4).
    testsupport::writeFile(path, std::string(3'000'000, 'x'));
    const auto empty = dir / "empty.bin";
    testsupport::writeFile(empty, "");
    // Moving the time stamp back a day makes any touch of the file show up as a changed time.
    const auto stamp = std::filesystem::last_write_time(empty) - std::chrono::hours(24);
    std::filesystem::last_write_time(empty, stamp);
    // A writer that is opened and then abandoned on an empty file leaves its size at 0 and its
    // time stamp unchanged.
    e57::PagedWriter(empty.string()).abandon();
    EXPECT_EQ(std::filesystem::last_write_time(empty), stamp);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    std::string expected;
    std::uint64_t length = 0;
    {
        e57::PagedWriter w(path.string());
        // More than the 1 MiB buffer, in odd chunk sizes, so pages are flushed while writing.
        std::uint32_t state = 7;
        while (expected.size() < 2'500'000) {
            // Chunks run from 1 to 5000 bytes, so they rarely line up with page or buffer
            // boundaries.
            std::string chunk(1 + (state % 5000), '\0');
            for (char& c : chunk) {
                state = state * 1103515245u + 12345u;
                c = static_cast<char>(state >> 24);
            }
            w.append(chunk.data(), chunk.size());
            expected += chunk;
        }
        w.appendZeros(3);
        expected.append(3, '\0');
        EXPECT_EQ(w.logicalPosition(), expected.size());
        // The physical position also counts the extra 4 bytes of every page before the logical
        // position.
        EXPECT_EQ(w.physicalPosition(), e57::PagedWriter::logicalToPhysical(expected.size()));
        // Patches on disk (page 0), across a page boundary, and in the still-buffered tail.
        const std::string a = "HEADER-PATCH";
        const std::string b = "ACROSS-A-BOUNDARY";
        const std::string c = "TAIL";
        w.patch(0, a.data(), a.size());
        // The logical offset 1020*5-6 is 6 bytes before the end of logical page 4, so this 17-byte
        // patch spans pages 4 and 5.
        w.patch(1020 * 5 - 6, b.data(), b.size());
        // The last bytes have not yet been flushed, so this patch lands in the buffer rather than
        // on disk.
        w.patch(expected.size() - 10, c.data(), c.size());
        expected.replace(0, a.size(), a);
        expected.replace(1020 * 5 - 6, b.size(), b);
        expected.replace(expected.size() - 10, c.size(), c);
        // finish returns the physical length of the file.
        length = w.finish();
    }
    const auto f = writertest::loadE57(path);
    EXPECT_EQ(f.physical.size(), length);
    // Logical bytes round up to whole pages. For example, 2040 logical bytes give (2040+1019)/1020
    // = 2 pages, which is 2048 physical bytes.
    EXPECT_EQ(length, (expected.size() + 1019) / 1020 * 1024);
    EXPECT_EQ(f.badPages, 0u);
    EXPECT_EQ(f.logical.substr(0, expected.size()), expected);
    // The unused tail of the last page is zero.
    EXPECT_EQ(f.logical.find_first_not_of('\0', expected.size()), std::string::npos);
}

// formatDouble writes some whole values briefly ("1", "-2") but others in scientific form
// ("1e+01"). In general it uses 18 significant digits, enough to read every double back exactly.
TEST(WriterXml, NumbersAndText) {
    using e57::xml::formatDouble;
    EXPECT_EQ(formatDouble(10.0), "1e+01");
    EXPECT_EQ(formatDouble(0.5), "5e-01");
    EXPECT_EQ(formatDouble(1.0), "1");
    EXPECT_EQ(formatDouble(-2.0), "-2");
    EXPECT_EQ(formatDouble(0.7071067811865476), "7.07106781186547573e-01");
    EXPECT_EQ(formatDouble(DBL_MAX), "1.79769313486231571e+308");
    EXPECT_EQ(formatDouble(0.001), "1.00000000000000002e-03");
    // The list includes the smallest subnormal, 5e-324, so the round trip also covers denormals.
    for (double v : {0.1, 1.0 / 3.0, 500000.123456789, -1e-300, 6.02214076e23, 5e-324}) {
        EXPECT_EQ(std::strtod(formatDouble(v).c_str(), nullptr), v) << formatDouble(v);
    }
    // A "]]>" in text ends one CDATA section after "]]", and the ">" starts a new one.
    EXPECT_EQ(e57::xml::cdata("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
    // Builder(1) indents each element by two spaces and ends each with a newline.
    e57::xml::Builder b(1);
    // A zero value is written as an element with no text, the same form the versionMinor check
    // reads as 0.
    b.integer("i", 0, 0, 2);
    // For a single-precision float the -FLT_MAX minimum is omitted as the default, while the 2.5
    // maximum is written.
    b.floating("f", 0.0, true, -FLT_MAX, 2.5);
    // An empty string becomes a self-closing element.
    b.string("s", "");
    EXPECT_EQ(b.text(),
              "  <i type=\"Integer\" minimum=\"0\" maximum=\"2\"/>\n"
              "  <f type=\"Float\" precision=\"single\" maximum=\"2.5\"/>\n"
              "  <s type=\"String\"/>\n");
}

}  // namespace
