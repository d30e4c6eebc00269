// The data methods of PrintX: script arrays into the print records, the
// ruling, sizes and units, and the arguments' conversions.
#include <gtest/gtest.h>

#include "printctl/core/PrintState.h"
#include "printctl/qt/PrintXImpl2.h"
#include "support/fixtures/printx_script_objects.h"

namespace {

namespace pa = platform::automation;
using printctl::kMillimetreFactor;
using printctl::State;
using namespace printx_test;

// Expected values are written as multiples of this factor, so they follow it; the first field's 10
// mm reading 0.39370079 shows it is one twenty-fifth-point-four, millimetres into inches.
constexpr double f = kMillimetreFactor;

// PrintX writes into the module-wide State(), so each test starts and ends with a fresh
// PrintState; `object` is a new PrintX for every test.
class PrintXData : public ::testing::Test {
protected:
    void SetUp() override { State() = printctl::PrintState(); }
    void TearDown() override { State() = printctl::PrintState(); }
    pa::Ref<printctl::PrintX> object = printctl::NewPrintX();
};

// Put replaces the page fields and clears earlier ruling and item rows. A field without pageX or
// pageY takes the running value, which is already converted and gets converted again: b's x is
// 10·f·f, and c's y, inherited twice, is 20·f·f·f.
TEST_F(PrintXData, PutInheritsAndConvertsRunningPositions) {
    // Earlier ruling and an earlier row, so that clearing them is visible.
    State().pageLines.push_back({1, 1, 1, 1});
    State().itemRows.push_back({printctl::ItemPageParam{}});
    ASSERT_EQ(object->Put(ArrayObject({
                  Field("a", "x", {{"pageX", 10}, {"pageY", 20}}),
                  Field("b", "y"),
                  Field("c", "z", {{"pageX", 2.5}, {"TextFontSize", 10.9}, {"TextBoxWidth", 50}}),
              })),
              pa::S_OK);
    const auto& fields = State().pageFields;
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_TRUE(State().pageLines.empty());
    EXPECT_TRUE(State().itemRows.empty());

    EXPECT_EQ(fields[0].name, "a");
    EXPECT_EQ(fields[0].text, "x");
    EXPECT_NEAR(fields[0].x, 0.39370079, 1e-8);
    EXPECT_NEAR(fields[0].y, 0.78740158, 1e-8);
    // Without TextBoxWidth the width is 10000 mm, converted (10000·f ≈ 393.7), while the height
    // stays 10000 unconverted.
    EXPECT_NEAR(fields[0].w, 393.70079, 1e-5);  // no width: 10000 mm
    EXPECT_EQ(fields[0].h, 10000.0);
    // The defaults of a field given only name and text: size 12, bold, upright, 宋体, printed.
    EXPECT_EQ(fields[0].fontSize, 12);
    EXPECT_EQ(fields[0].bold, 1);
    EXPECT_EQ(fields[0].italic, 0);
    EXPECT_EQ(fields[0].fontName, "宋体");
    EXPECT_EQ(fields[0].isPrinted, 1);

    // b lacks positions: a's converted values, converted once more.
    EXPECT_NEAR(fields[1].x, 10 * f * f, 1e-12);
    EXPECT_NEAR(fields[1].y, 20 * f * f, 1e-12);

    EXPECT_NEAR(fields[2].x, 2.5 * f, 1e-12);
    EXPECT_NEAR(fields[2].y, 20 * f * f * f, 1e-12);
    EXPECT_EQ(fields[2].fontSize, 10);  // 10.9 truncated
    EXPECT_NEAR(fields[2].w, 50 * f, 1e-12);
}

// With printer type 1 the positions are taken as inches and not converted. Elements that are not
// objects still become fields, with no name and a text naming their variant kind.
TEST_F(PrintXData, PutRecordsElementsThatAreNoObjects) {
    object->setPrinterType(1);
    ASSERT_EQ(object->Put(ArrayObject({pa::Variant("abc"), pa::Variant(int32_t{7}),
                                       pa::Variant(1.5), Field("n", "t", {{"pageX", 1.5}})})),
              pa::S_OK);
    const auto& fields = State().pageFields;
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].name, "");
    EXPECT_EQ(fields[0].text, "BSTR:abc\n");
    EXPECT_EQ(fields[1].text, "I4:7\n");
    EXPECT_EQ(fields[2].text, "item.vt=5\n");
    // Inches are kept as given; a missing width is 10000 in.
    EXPECT_EQ(fields[3].x, 1.5);
    EXPECT_EQ(fields[3].w, 10000.0);
    EXPECT_EQ(fields[3].name, "n");
}

// How Put finds the elements of the value it is given, and what it does when there are none.
TEST_F(PrintXData, ArraysWithoutLengthOrOfOtherKinds) {
    // Without "length": the elements the object knows, in a row.
    object->Put(ArrayObject({Field("a", "1"), Field("b", "2")}, /*withLength=*/false));
    ASSERT_EQ(State().pageFields.size(), 2u);
    EXPECT_EQ(State().pageFields[1].name, "b");

    // A "length" beyond the elements (a sparse script array) ends at the
    // first element that is not there, rather than asking for every index.
    object->Put(
        Object({{"length", int32_t{2000000000}}, {"0", Field("a", "1")}, {"2", Field("c", "3")}}));
    ASSERT_EQ(State().pageFields.size(), 1u);
    EXPECT_EQ(State().pageFields[0].name, "a");

    // "length" that is not an integer: no elements.
    object->Put(Object({{"length", "2"}, {"0", Field("a", "1")}}));
    EXPECT_TRUE(State().pageFields.empty());

    // An array variant reads as the same list; any other value gives none.
    object->Put(pa::Variant(std::vector<pa::Variant>{Field("a", "1")}));
    EXPECT_EQ(State().pageFields.size(), 1u);
    object->Put(pa::Variant("a,b"));
    EXPECT_TRUE(State().pageFields.empty());
    // An empty array also clears the fields.
    object->Put(ArrayObject({}));
    EXPECT_TRUE(State().pageFields.empty());

    // A long name and text are kept whole.
    const std::string longText(10000, 'x');
    object->Put(ArrayObject({Field(longText, longText)}));
    ASSERT_EQ(State().pageFields.size(), 1u);
    EXPECT_EQ(State().pageFields[0].text, longText);
    EXPECT_EQ(State().pageFields[0].name, longText);
}

// PutItem keeps only object cells whose text is neither empty nor "(null)", and only rows that are
// arrays and keep at least one cell. Here the rows drop from four to two, while the page fields
// and ruling stay.
TEST_F(PrintXData, PutItemDropsEmptyCellsAndRows) {
    object->Put(ArrayObject({Field("f", "1")}));
    // A page line, to show that PutItem leaves it in place.
    object->Line(10, 10, 100, 10);
    ASSERT_EQ(object->PutItem(ArrayObject({
                  ArrayObject({Field("name", "茶", {{"pageX", 10}}), Field("price", ""),
                               Field("sum", "(null)"), pa::Variant("plain")}),
                  ArrayObject({Field("name", ""), Field("price", "(null)")}),
                  pa::Variant("not a row"),
                  ArrayObject({Field("name", "水")}),
              })),
              pa::S_OK);
    const auto& rows = State().itemRows;
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), 1u);
    EXPECT_EQ(rows[0][0].text, "茶");
    EXPECT_NEAR(rows[0][0].x, 10 * f, 1e-12);
    // A new cell starts with no line count.
    EXPECT_EQ(rows[0][0].lineCount, 0.0);
    ASSERT_EQ(rows[1].size(), 1u);
    EXPECT_EQ(rows[1][0].name, "name");
    // The running x went through five more object cells since: converted each time.
    EXPECT_NEAR(rows[1][0].x, 10 * f * f * f * f * f * f, 1e-15);
    // The page fields and lines stay.
    EXPECT_EQ(State().pageFields.size(), 1u);
    EXPECT_EQ(State().pageLines.size(), 1u);
}

// Line, LineItem and Rectangle convert millimetres even in inch mode. Line appends to the page
// lines and LineItem to the item lines, and both set lastLine.
TEST_F(PrintXData, RulingAndSizesConvertMillimetres) {
    object->setPrinterType(1);  // applies to Put and PutItem only
    object->Line(10, 10, 100, 10);
    const auto& last = State().lastLine;
    EXPECT_NEAR(last.x1, 0.39370079, 1e-8);
    EXPECT_NEAR(last.x2, 3.9370079, 1e-7);
    ASSERT_EQ(State().pageLines.size(), 1u);
    object->LineItem(1, 2, 3, 4);
    EXPECT_NEAR(State().lastLine.y2, 4 * f, 1e-12);
    EXPECT_EQ(State().itemLines.size(), 1u);
    EXPECT_EQ(State().pageLines.size(), 1u);
    object->Rectangle(5, 6, 7, 8);
    EXPECT_NEAR(State().pageRectangle.x1, 5 * f, 1e-12);
    EXPECT_NEAR(State().pageRectangle.y2, 8 * f, 1e-12);

    // Sizes arrive as texts that must read as integers, then are converted by f.
    EXPECT_EQ(object->setInvoiceSize("190", "110"), pa::S_OK);
    EXPECT_NEAR(object->invoiceWidth, 190 * f, 1e-12);
    EXPECT_NEAR(object->invoiceHeight, 110 * f, 1e-12);
    // The width is stored before the height fails.
    EXPECT_EQ(object->setInvoiceSize("200", "11.5"), pa::DISP_E_EXCEPTION);
    EXPECT_EQ(object->LastErrorText(), "'11.5' is not a valid integer value");
    EXPECT_NEAR(object->invoiceWidth, 200 * f, 1e-12);
    EXPECT_NEAR(object->invoiceHeight, 110 * f, 1e-12);
}

// The whole text must be a number. Leading or trailing spaces, a comma, hex, inf and nan all fail,
// as does a real that overflows (1e999). A value just past the int32 range fails as an integer but
// still reads as a real.
TEST(PrintXNumbers, StrictReadings) {
    struct Case {
        const char* text;
        std::optional<int32_t> integer;
        std::optional<double> real;
    };
    const Case cases[] = {
        {"12", 12, 12.0},
        {"-3", -3, -3.0},
        {"+7", 7, 7.0},
        {"0.5", std::nullopt, 0.5},
        {"-6.25", std::nullopt, -6.25},
        {".5", std::nullopt, 0.5},
        {"1e3", std::nullopt, 1000.0},
        {"2147483647", 2147483647, 2147483647.0},
        {"-2147483648", INT32_MIN, -2147483648.0},
        {"2147483648", std::nullopt, 2147483648.0},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"1e", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt},
    };
    // Each reading is checked on its own, with the text shown on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(printctl::StrictInteger(c.text), c.integer) << '"' << c.text << '"';
        EXPECT_EQ(printctl::StrictReal(c.text), c.real) << '"' << c.text << '"';
    }
    EXPECT_EQ(printctl::RealErrorText("x"), "'x' is not a valid floating point value");
}

// Every method of IPrintX is called through its row of the type library,
// with each argument in its own parameter.
TEST_F(PrintXData, ScriptCallsReachTheirMembers) {
    // Every IPrintX row has a call to make, and no event row has one, since events go out to
    // listeners and are not called in.
    for (const auto& m : printctl::TypeLibrary().printX.members)
        EXPECT_NE(m.call, nullptr) << m.name;
    for (const auto& m : printctl::TypeLibrary().events.members)
        EXPECT_EQ(m.call, nullptr) << m.name;

    // CallByName goes through the dispatch table, the way a script would.
    ASSERT_EQ(CallByName(*object, "Put", {ArrayObject({Field("a", "x")})}), pa::S_OK);
    ASSERT_EQ(State().pageFields.size(), 1u);
    EXPECT_EQ(State().pageFields[0].name, "a");
    ASSERT_EQ(CallByName(*object, "PutItem", {ArrayObject({ArrayObject({Field("name", "茶")})})}),
              pa::S_OK);
    ASSERT_EQ(State().itemRows.size(), 1u);
    EXPECT_EQ(State().itemRows[0][0].text, "茶");

    using Ruling = std::vector<pa::Variant>;
    ASSERT_EQ(
        CallByName(*object, "Rectangle", Ruling{int32_t{5}, int32_t{6}, int32_t{7}, int32_t{8}}),
        pa::S_OK);
    const auto& rect = State().pageRectangle;
    EXPECT_NEAR(rect.x1, 5 * f, 1e-12);
    EXPECT_NEAR(rect.y1, 6 * f, 1e-12);
    EXPECT_NEAR(rect.x2, 7 * f, 1e-12);
    EXPECT_NEAR(rect.y2, 8 * f, 1e-12);
    ASSERT_EQ(
        CallByName(*object, "LineItem", Ruling{int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}}),
        pa::S_OK);
    ASSERT_EQ(State().itemLines.size(), 1u);
    const auto& line = State().lastLine;
    EXPECT_NEAR(line.x1, 1 * f, 1e-12);
    EXPECT_NEAR(line.y1, 2 * f, 1e-12);
    EXPECT_NEAR(line.x2, 3 * f, 1e-12);
    EXPECT_NEAR(line.y2, 4 * f, 1e-12);
    // A member with no parameters takes an empty argument list.
    EXPECT_EQ(CallByName(*object, "resetLPTPort", {}), pa::S_OK);
}

// Line needs exactly four arguments; three or five give a count error. Arguments are converted to
// the parameter type: a numeric text, a real, a boolean and an empty variant all pass. A
// non-numeric text or a null is a type mismatch, and 1e12 fails with a code of its own.
TEST_F(PrintXData, ScriptArgumentsConvertToTheParameterTypes) {
    struct Case {
        std::vector<pa::Variant> args;
        pa::HRESULT hr;
    };
    const Case cases[] = {
        {{int32_t{10}, int32_t{10}, int32_t{100}, int32_t{10}}, pa::S_OK},
        {{"10", 10.4, true, pa::Variant()}, pa::S_OK},
        {{int32_t{10}, int32_t{10}, int32_t{100}}, pa::DISP_E_BADPARAMCOUNT},
        {{int32_t{10}, int32_t{10}, int32_t{100}, int32_t{1}, int32_t{1}},
         pa::DISP_E_BADPARAMCOUNT},
        {{"ten", int32_t{10}, int32_t{100}, int32_t{10}}, pa::DISP_E_TYPEMISMATCH},
        {{1e12, int32_t{10}, int32_t{100}, int32_t{10}}, static_cast<pa::HRESULT>(0x8002000Au)},
        {{pa::Variant::MakeNull(), int32_t{1}, int32_t{1}, int32_t{1}}, pa::DISP_E_TYPEMISMATCH},
    };
    // The lines are cleared for each case, so one line appears exactly when the call succeeds and
    // none on any failure.
    for (const auto& c : cases) {
        State().pageLines.clear();
        EXPECT_EQ(CallByName(*object, "line", c.args), c.hr);
        EXPECT_EQ(State().pageLines.size(), c.hr == pa::S_OK ? 1u : 0u);
    }
    // As converted here, "10" and 10.4 give 10, true gives -1 and the empty variant gives 0; the
    // y2 of 0 shows 0 is not scaled.
    CallByName(*object, "Line", {"10", 10.4, true, pa::Variant()});
    EXPECT_NEAR(State().lastLine.x1, 10 * f, 1e-12);
    EXPECT_NEAR(State().lastLine.y1, 10 * f, 1e-12);
    EXPECT_NEAR(State().lastLine.x2, -1 * f, 1e-12);
    EXPECT_EQ(State().lastLine.y2, 0.0);

    // Texts: numbers become their decimal text.
    EXPECT_EQ(CallByName(*object, "setInvoiceSize", {int32_t{190}, 110.0}), pa::S_OK);
    EXPECT_NEAR(object->invoiceHeight, 110 * f, 1e-12);

    // Members are called as what they are.
    std::vector<int32_t> ids;
    // A method invoked as a property put, or an id that names no member, is reported as not found.
    object->GetIDsOfNames({"Line"}, ids);
    pa::DispParams four;
    four.args = {int32_t{1}, int32_t{1}, int32_t{1}, int32_t{1}};
    EXPECT_EQ(object->Invoke(ids[0], pa::DISPATCH_PROPERTYPUT, &four, nullptr),
              pa::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(object->Invoke(999, pa::DISPATCH_METHOD, &four, nullptr), pa::DISP_E_MEMBERNOTFOUND);

    // setPrinterType by script sets the mode for every object of the module.
    EXPECT_EQ(CallByName(*object, "setprintertype", {int32_t{1}}), pa::S_OK);
    EXPECT_EQ(State().coordinateMode, 1);
}

}  // namespace
