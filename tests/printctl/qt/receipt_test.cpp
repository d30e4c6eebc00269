// The receipt printer at a port: initialisation and receipt bytes as they
// reach a pseudo-terminal standing in for the serial port, the shared port's
// life, failures, and the Code 128 raster read back by zbarimg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "platform/ports/ports.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "printctl/qt/PrintoutputPort.h"
#include "support/fixtures/barcode_decode.h"
#include "support/fixtures/fake_ports.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace po = Printoutput;
using platform::ports::OpenStatus;
using printctl::ItemPageParam;
using printctl::ItemRow;
using printctl::PageParam;

// Registers the Qt environment with gtest at static initialisation, so it is set up before any
// test runs. The pointer is kept only to force that call.
[[maybe_unused]] auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new barcode_test::QtEnvironment);

// Each int is narrowed to one char, so expected command bytes can be written as numbers; 0xAA
// becomes the single byte 0xAA.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// Converts expected texts the way receipts send them. value() assumes every text given here has a
// GBK form.
std::string Gbk(const std::string& utf8) { return platform::text::Utf8ToGbk(utf8).value(); }

// Everything written to the port so far.
std::string ReadAll(int master) {
    std::string out;
    char buffer[4096];
    // Keeps reading until a read yields nothing. EINTR is retried, and a zero read or any other
    // error returns what was gathered, so each call drains what was written since the last one.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return out;
    }
}

// The order argument is stored in fontSize, which these tests use as print order; y drives the
// feed before the field and x its column.
PageParam Field(std::string name, std::string text, int order, double x, double y) {
    PageParam f;
    f.name = std::move(name);
    f.text = std::move(text);
    f.fontSize = order;
    f.x = x;
    f.y = y;
    return f;
}

// Same as Field but for item cells, with order likewise in fontSize.
ItemPageParam Cell(std::string name, std::string text, int order, double x, double y) {
    ItemPageParam c;
    c.name = std::move(name);
    c.text = std::move(text);
    c.fontSize = order;
    c.x = x;
    c.y = y;
    return c;
}

class ReceiptPort : public ::testing::Test {
protected:
    // Each test gets two pseudo-terminals named COM1 and COM2, whose masters com1_ and com2_ are
    // read to see what the port received.
    void SetUp() override {
        com1_ = ports_.AddPty("COM1");
        com2_ = ports_.AddPty("COM2");
        // The open port outlives a single PrintReceipt call, so it is closed before and after each
        // test; otherwise a port held by one test would carry into the next.
        po::ClosePort();
    }
    void TearDown() override { po::ClosePort(); }

    // PrintReceipt takes its port name from this registry value, so tests change ports by storing
    // a new name.
    void StorePort(const std::string& name) {
        auto key = platform::registry::Key::Create(platform::registry::Hive::CurrentUser,
                                                   "SOFTWARE\\Fennimar\\ActiveXPrint\\Settings");
        ASSERT_TRUE(key && key->SetString("strCom", name));
    }

    test_support::TempRegistry registry_;
    test_support::FakePorts ports_;
    platform::ui::ScopedRecordingBoxes boxes_;
    int com1_ = -1;
    int com2_ = -1;
};

// --- Initialisation ----------------------------------------------------------------

struct InitCase {
    const char* model;
    // Passed to InitReceiptPrinter in this order; cut and start are the two positions sent as two
    // bytes.
    int unidirection, blackMark, invoiceWidth, cut, start;
    std::string expected;
};

TEST_F(ReceiptPort, InitialisationSendsTheModelsCommandsWithTwoBytePositions) {
    const std::string reset = B({0x1B, 0x40, 0x1B, 0x4E, 0x06, 1, 0x1C, 0x26});
    // Positions go low byte first: 271 = 0x010F sends 0x0F 0x01, 494 = 0x01EE sends 0xEE 0x01, and
    // 550 = 0x0226 sends 0x26 0x02. The model decides the bytes after reset; the EPSON case sends
    // invoiceWidth 80 and blackMark 2 as their own bytes.
    const InitCase cases[] = {
        // Positions above 255 go out as nL nH (271, 494, 550 were cut to one
        // byte before).
        {"得实 DS-1100", 1, 3, 76, 494, 271,
         reset + B({0x1C, 0xAA, 0x11, 3}) + B({0x1D, 0x28, 0x46, 4, 0, 1, 0, 0x0F, 0x01}) +
             B({0x1D, 0x28, 0x46, 4, 0, 2, 0, 0xEE, 0x01})},
        {"EPSON TM-U220", 1, 2, 80, 550, 20,
         reset + B({0x1B, 0x4E, 0x0A, 80, 0x1B, 0x4E, 0x07, 2}) +
             B({0x1D, 0x28, 0x46, 4, 0, 1, 0, 20, 0}) +
             B({0x1D, 0x28, 0x46, 4, 0, 2, 0, 0x26, 0x02})},
        // Negative positions are 0.
        {"EPSON TM-U220", 1, 2, 80, -5, -1,
         reset + B({0x1B, 0x4E, 0x0A, 80, 0x1B, 0x4E, 0x07, 2}) +
             B({0x1D, 0x28, 0x46, 4, 0, 1, 0, 0, 0}) + B({0x1D, 0x28, 0x46, 4, 0, 2, 0, 0, 0})},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(po::InitReceiptPrinter("COM1", c.unidirection, c.blackMark, c.invoiceWidth,
                                           c.cut, c.start, c.model));
        EXPECT_EQ(ReadAll(com1_), c.expected);
        // The initialisation's handle is its own and closed again.
        EXPECT_EQ(platform::ports::ProbePort("COM1"), OpenStatus::Opened);
    }
}

// A receipt leaves COM1 open in the shared slot. Initialisation closes that slot, so afterwards
// nothing is held, and writes its own bytes, which start with the reset pair.
TEST_F(ReceiptPort, InitialisationTakesThePortFromAReceiptThatHoldsIt) {
    StorePort("COM1");
    ASSERT_EQ(po::PrintReceipt({Field("A", "x", 1, 0, 0)}, {}), 1);
    ASSERT_TRUE(po::PortIsOpen());
    // Drains the receipt's bytes so the next read holds only what initialisation sent.
    ReadAll(com1_);

    EXPECT_TRUE(po::InitReceiptPrinter("COM1", 0, 0, 0, 0, 0, "POS58"));
    EXPECT_FALSE(po::PortIsOpen());
    EXPECT_EQ(ReadAll(com1_).substr(0, 2), B({0x1B, 0x40}));
}

TEST_F(ReceiptPort, InitialisationFailsOnPortsThatCannotBeOpened) {
    platform::log::ScopedCapture log;
    // An empty name, a port with no pty, a relative path and two device-style names must all fail;
    // at least one failure must reach the log.
    for (const char* name : {"", "COM7", "../COM1", "PRN", "lpt1"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(po::InitReceiptPrinter(name, 1, 1, 1, 1, 1, "POS58"));
    }
    EXPECT_NE(log.Text().find("CreateFile失败"), std::string::npos);
}

// --- Receipts --------------------------------------------------------------------------

TEST_F(ReceiptPort, ReceiptSendsItemCellsAndPageFieldsInOrder) {
    StorePort("COM1");
    // Item cells take their order from the first cell on; the first cell of
    // each later row feeds one line. Page fields keep their own numbers; a
    // tie keeps the item cell first. Texts go out as GBK, "%" unchanged; a
    // field with is-printed 0 prints too.
    std::vector<ItemRow> rows = {{Cell("Mc", "餐饮", 3, 0, 2.0), Cell("Je", "10", 99, 6, 7)},
                                 {Cell("Mc", "茶", 99, 0, 9), Cell("Je", "2", 99, 6, 0)}};
    // isPrinted 0 does not hold the field back. Its order 2 is the lowest, so it goes out first.
    PageParam hidden = Field("FaPiaoHao", "No.%1", 2, 0, 1);
    hidden.isPrinted = 0;
    std::vector<PageParam> fields = {Field("XiaoXieHeJi", "合计12.00", 5, 4.2, 3), hidden};

    ASSERT_EQ(po::PrintReceipt(fields, rows), 1);

    const std::string tab6 = B({0x1B, 0x44, 6, 0, 0x09});
    // Item cells are numbered on from the first cell's 3: 餐饮 is 3, "10" 4, 茶 5 and "2" 6. The page
    // field with order 5 ties with 茶 and follows it; the stream ends with the cut bytes.
    const std::string expected = B({0x1B, 0x32, 0x1D, 0x0C}) +              //
                                 B({0x1B, 0x64, 1}) + "No.%1" + "\r" +      // order 2
                                 B({0x1B, 0x64, 2}) + Gbk("餐饮") + "\r" +  // 3
                                 tab6 + "10" + "\r" +                       // 4
                                 B({0x1B, 0x64, 1}) + Gbk("茶") + "\r" +    // 5
                                 B({0x1B, 0x64, 14, 0x1B, 0x44, 4, 0, 0x09}) + Gbk("合计12.00") +
                                 "\r" +               // 5
                                 tab6 + "2" + "\r" +  // 6
                                 B({0x1D, 0x56, 0x42, 0x00});
    EXPECT_EQ(ReadAll(com1_), expected);
}

// The feed command before a field: its count byte, or -1 without one.
int FeedBefore(const std::string& bytes, const std::string& marker) {
    const size_t at = bytes.find(marker);
    if (at == std::string::npos) return -2;
    size_t p = at;
    // A tab sequence is five bytes ending in 0x09, so a field in a non-zero column is stepped back
    // over first. The feed sits three bytes before it, and -2 means the marker never appeared.
    if (p >= 5 && bytes.compare(p - 5, 2, B({0x1B, 0x44})) == 0) p -= 5;
    if (p >= 3 && bytes.compare(p - 3, 2, B({0x1B, 0x64})) == 0)
        return static_cast<unsigned char>(bytes[p - 1]);
    return -1;
}

// The barcode's marker is its raster header. Counts below zero go out as 0, counts above 255 are
// held at 255, y is rounded (2.5 to 3), and a y under a thousandth gets no feed at all.
TEST(ReceiptBytes, FeedCounts) {
    const std::string raster = B({0x1B, 0x33, 0x10});
    struct Case {
        const char* what;
        size_t rows;
        std::vector<PageParam> fields;
        std::string marker;
        int feed;
    };
    const Case cases[] = {
        {"barcode after two rows", 2, {Field("yv_CODE128", "123456", 1, 0, 3)}, raster, 4},
        {"total without barcode", 2, {Field("XiaoXieHeJi", "T", 1, 0, 3)}, "T", 14},
        {"total beside a barcode",
         2,
         {Field("XiaoXieHeJi", "T", 1, 0, 3), Field("yv_CODE128", "1", 2, 0, 0)},
         "T",
         3},
        // Negative counts were sent as their low byte (0xFF: 255 lines).
        {"barcode after seven rows", 7, {Field("yv_CODE128", "123456", 1, 0, 3)}, raster, 0},
        {"total after twenty rows", 20, {Field("XiaoXieHeJi", "T", 1, 0, 3)}, "T", 0},
        {"negative y", 0, {Field("A", "T", 1, 0, -3)}, "T", 0},
        {"far below", 0, {Field("A", "T", 1, 0, 300)}, "T", 255},
        {"rounded", 0, {Field("A", "T", 1, 0, 2.5)}, "T", 3},
        {"y below a thousandth", 0, {Field("A", "T", 1, 0, 0.0005)}, "T", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        // Rows are default-built, so only their number enters the feed counts.
        ASSERT_TRUE(po::ReceiptBytes(c.fields, std::vector<ItemRow>(c.rows), &bytes));
        EXPECT_EQ(FeedBefore(bytes, c.marker), c.feed);
    }
}

// Columns are rounded as feeds are: 12.6 gives 13, and -7 gives 0 but still a tab. 0.0009 counts
// as zero, so no tab is sent.
TEST(ReceiptBytes, TabsOnlyForNonZeroColumns) {
    std::string bytes;
    ASSERT_TRUE(po::ReceiptBytes({Field("A", "one", 1, 0, 0), Field("B", "two", 2, 0.0009, 0),
                                  Field("C", "three", 3, 12.6, 0), Field("D", "four", 4, -7, 0)},
                                 {}, &bytes));
    EXPECT_EQ(bytes, B({0x1B, 0x32, 0x1D, 0x0C}) + "one\r" + "two\r" +
                         B({0x1B, 0x44, 13, 0, 0x09}) + "three\r" + B({0x1B, 0x44, 0, 0, 0x09}) +
                         "four\r" + B({0x1D, 0x56, 0x42, 0x00}));
}

// The first receipt keeps COM1 open (Busy), and the second reuses that handle. Storing COM2 makes
// the next receipt close COM1 and open COM2, freeing COM1.
TEST_F(ReceiptPort, SecondReceiptReusesThePortAndAChangedPortIsOpenedAfresh) {
    StorePort("COM1");
    ASSERT_EQ(po::PrintReceipt({Field("A", "first", 1, 0, 0)}, {}), 1);
    EXPECT_EQ(platform::ports::ProbePort("COM1"), OpenStatus::Busy);
    ASSERT_EQ(po::PrintReceipt({Field("A", "second", 1, 0, 0)}, {}), 1);
    const std::string both = ReadAll(com1_);
    EXPECT_NE(both.find("first"), std::string::npos);
    EXPECT_NE(both.find("second"), std::string::npos);

    StorePort("COM2");
    ASSERT_EQ(po::PrintReceipt({Field("A", "third", 1, 0, 0)}, {}), 1);
    EXPECT_EQ(ReadAll(com1_), "");
    EXPECT_NE(ReadAll(com2_).find("third"), std::string::npos);
    EXPECT_EQ(po::OpenPortName(), "COM2");
    EXPECT_EQ(platform::ports::ProbePort("COM1"), OpenStatus::Opened);
}

TEST_F(ReceiptPort, ReceiptFailures) {
    platform::log::ScopedCapture log;
    // Nothing to print.
    StorePort("COM1");
    // Each failure below returns -1 and is checked on the same shared port state, in this order.
    EXPECT_EQ(po::PrintReceipt({}, {}), -1);
    // No port stored, or one that does not exist.
    StorePort("");
    EXPECT_EQ(po::PrintReceipt({Field("A", "x", 1, 0, 0)}, {}), -1);
    StorePort("COM9");
    EXPECT_EQ(po::PrintReceipt({Field("A", "x", 1, 0, 0)}, {}), -1);
    EXPECT_NE(log.Text().find("CreateFile失败"), std::string::npos);
    // A text without a GBK form: nothing is sent at all.
    StorePort("COM1");
    // The second text is a four-byte UTF-8 character. All texts are converted before anything is
    // written, so even "ok" never reaches the port.
    EXPECT_EQ(
        po::PrintReceipt({Field("A", "ok", 1, 0, 0), Field("B", "\xF0\x9F\x98\x80", 2, 0, 0)}, {}),
        -1);
    EXPECT_EQ(ReadAll(com1_), "");
}

TEST_F(ReceiptPort, FailedWriteEndsTheReceiptAndReleasesThePort) {
    platform::log::ScopedCapture log;
    StorePort("COM1");
    ASSERT_EQ(po::PrintReceipt({Field("A", "x", 1, 0, 0)}, {}), 1);
    ReadAll(com1_);
    // The printer goes away: its side of the line is closed (a file stands
    // in for the descriptor, which the fixture closes later).
    const int null = ::open("/dev/null", O_RDONLY);
    // dup2 onto the master closes the pty's master side, so the port's next write fails.
    ASSERT_GE(::dup2(null, com1_), 0);
    ::close(null);

    // The failed write returns -1 and closes the shared port, so the next receipt opens it afresh.
    EXPECT_EQ(po::PrintReceipt({Field("A", "y", 1, 0, 0)}, {}), -1);
    EXPECT_FALSE(po::PortIsOpen());
    EXPECT_NE(log.Text().find("WriteFile失败"), std::string::npos);
}

// --- Raw text -----------------------------------------------------------------------------

TEST_F(ReceiptPort, RawTextIsFramedAndThePortReleased) {
    // The text goes out as GBK between the leading pair and the closing cut bytes. Then the port
    // is closed, so COM1 is free again.
    ASSERT_TRUE(po::PrintRawText("COM1", "发票 100%", 1));
    EXPECT_EQ(ReadAll(com1_), B({0x1D, 0x0C}) + Gbk("发票 100%") + B({0x1D, 0x56, 0x42, 0x00}));
    EXPECT_FALSE(po::PortIsOpen());
    EXPECT_EQ(platform::ports::ProbePort("COM1"), OpenStatus::Opened);

    // A zero third argument sends nothing and returns false. A name with no pty also fails.
    EXPECT_FALSE(po::PrintRawText("COM1", "x", 0));
    EXPECT_FALSE(po::PrintRawText("COM8", "x", 1));
    EXPECT_EQ(ReadAll(com1_), "");
}

// Only a COM name whose number is above 9 gets the device prefix; COM012 reads as 12. Bare "COM"
// and other names pass unchanged.
TEST(PortPath, DevicePrefixAboveNine) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM9", "COM9"}, {"COM10", "\\\\.\\COM10"}, {"LPT1", "LPT1"}, {"COM012", "\\\\.\\COM012"},
        {"COM", "COM"},   {"USBX", "USBX"},
    };
    for (auto [name, path] : cases) EXPECT_EQ(po::PortPath(name), path) << name;
}

TEST(BinaryText, ValuesAndBlanks) {
    // 10000001 in binary is 128 + 1 = 129.
    EXPECT_EQ(po::BinaryTextToInt("10000001"), 129);
    // Reading stops at the first character that is not 0 or 1, so only "101" = 5 counts.
    EXPECT_EQ(po::BinaryTextToInt("101x11"), 5);
    EXPECT_EQ(po::BinaryTextToInt(""), 0);
    platform::ui::ScopedRecordingBoxes boxes;
    // Thirty-three ones do not fit in 32 bits; the result is 0, and exactly one message box
    // reports it.
    EXPECT_EQ(po::BinaryTextToInt(std::string(33, '1')), 0);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, "Out of range");
    // Spaces, tabs, CR and LF are dropped, and the digits keep their order.
    EXPECT_EQ(po::StripBlanks(" \t1 0\r\n1 1\n "), "1011");
}

// --- Code 128 raster ---------------------------------------------------------------------

// Rebuilds the raster that a byte stream prints: every ESC * 0 1 0 d is one
// column of 8 dots of the current band, LF starts the next band.
QImage RasterOf(const std::string& bytes, int* columnsPerBand = nullptr) {
    std::vector<std::vector<uint8_t>> bands(1);
    for (size_t i = 0; i < bytes.size();) {
        // A column command is six bytes; a prefix with no data byte after it is skipped one byte
        // at a time.
        if (bytes.compare(i, 5, B({0x1B, 0x2A, 0, 1, 0})) == 0 && i + 5 < bytes.size()) {
            bands.back().push_back(static_cast<uint8_t>(bytes[i + 5]));
            i += 6;
        } else if (bytes[i] == '\n') {
            bands.emplace_back();
            ++i;
        } else {
            ++i;
        }
    }
    // A trailing LF leaves an empty band, which is dropped so the height counts only printed
    // bands.
    if (bands.back().empty()) bands.pop_back();
    size_t width = 0;
    for (const auto& band : bands) width = std::max(width, band.size());
    if (columnsPerBand) *columnsPerBand = bands.empty() ? 0 : static_cast<int>(bands[0].size());
    QImage image(static_cast<int>(width), static_cast<int>(bands.size() * 8),
                 QImage::Format_Grayscale8);
    image.fill(255);
    for (size_t b = 0; b < bands.size(); ++b)
        for (size_t x = 0; x < bands[b].size(); ++x)
            for (int bit = 0; bit < 8; ++bit)
                if (bands[b][x] & (0x80 >> bit))
                    image.setPixel(static_cast<int>(x), static_cast<int>(b * 8 + bit), 0);
    return image;
}

TEST(Code128Raster, WholeSymbolsDecode) {
    // Six characters and more were cut at 100 columns and stretched.
    for (const std::string text : {"AB1", "123456", "FP-2026/0001 OK"}) {
        SCOPED_TRACE(text);
        const std::string bytes = po::Code128RasterBytes(text, 0);
        ASSERT_EQ(bytes.substr(0, 3), B({0x1B, 0x33, 0x10}));
        int columns = 0;
        const QImage raster = RasterOf(bytes, &columns);
        // Each text character plus two more take 11 columns, plus 13: "AB1" gives 11*5+13 = 68,
        // raised to kRasterMinColumns if that is larger.
        const int modules = 11 * (static_cast<int>(text.size()) + 2) + 13;
        EXPECT_EQ(columns, std::max(modules, po::kRasterMinColumns));
        EXPECT_EQ(raster.height(), po::kRasterBands * 8);
        EXPECT_EQ(barcode_test::Decode(barcode_test::Enlarge(raster, 3, 40)),
                  std::vector<std::string>{text});
    }
}

TEST(Code128Raster, InvalidTextSendsNothingAfterItsMessage) {
    platform::ui::ScopedRecordingBoxes boxes;
    // A lower-case letter is refused. The result is empty, and one box names the first bad
    // character under the caption 信息.
    EXPECT_EQ(po::Code128RasterBytes("ab", 0), "");
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, "有非法字符[a]!");
    EXPECT_EQ(boxes.Requests()[0].caption, "信息");
}

TEST_F(ReceiptPort, ReceiptBarcodeDecodesFromThePortBytes) {
    StorePort("COM1");
    ASSERT_EQ(
        po::PrintReceipt(
            {Field("FaPiaoHao", "00012345", 1, 0, 0), Field("yv_CODE128", "440301", 2, 3, 1)}, {}),
        1);
    const std::string bytes = ReadAll(com1_);
    // Every band starts at the field's column.
    const size_t start = bytes.find(B({0x1B, 0x33, 0x10}));
    ASSERT_NE(start, std::string::npos);
    // The tab to the field's column 3 sits just before the raster header.
    EXPECT_EQ(bytes.compare(start - 5, 5, B({0x1B, 0x44, 3, 0, 0x09})), 0);
    size_t tabs = 0;
    // Counts LF-plus-tab pairs after the header, which must equal kRasterBands.
    for (size_t p = start;
         (p = bytes.find(B({'\n', 0x1B, 0x44, 3, 0, 0x09}), p)) != std::string::npos; ++p)
        ++tabs;
    EXPECT_EQ(tabs, static_cast<size_t>(po::kRasterBands));
    // Decoding straight from the port bytes shows that the tabs between bands leave the symbol
    // readable.
    EXPECT_EQ(barcode_test::Decode(barcode_test::Enlarge(RasterOf(bytes.substr(start)), 3, 40)),
              std::vector<std::string>{"440301"});
}

}  // namespace
