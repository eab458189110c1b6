// How the window is built: its controls, their order, styles, rectangles and
// fonts, and the window's own style, title and place.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "calculator_harness.h"
#include "calculator_window.h"

namespace brantix::uitest {
namespace {

// Expected values for one control. dialogUnits holds edges rather than a width and height: {30,
// 15, 55, 25} is a label 25 units wide and 10 high. Three tests read this table by row, so a
// control that moves or changes style is edited here once.
struct ControlRow {
    int id;
    const char* className;
    const char* text;
    RECT dialogUnits;  // left, top, right, bottom
    DWORD style;
    DWORD exStyle;
};

// In creation order, which is the Z-order.
const ControlRow kControls[] = {
    {1001, "Static", "Origin:", {30, 15, 55, 25}, 0x50000002, 0},
    {1003, "Edit", "", {60, 15, 150, 28}, 0x50010088, 0x200},
    {1002, "Static", "Destination:", {15, 35, 55, 45}, 0x50000002, 0},
    {1004, "Edit", "", {60, 35, 150, 48}, 0x50010088, 0x200},
    {1005, "Static", "Offset:", {30, 55, 55, 65}, 0x50000002, 0},
    {1006, "Edit", "", {60, 55, 150, 68}, 0x58010080, 0x200},
    {1007, "Static", "Opcode:", {20, 75, 55, 85}, 0x50000002, 0},
    {1008, "ComboBox", "", {60, 75, 150, 120}, 0x50210003, 0},
    {1010, "Edit", "", {60, 95, 150, 108}, 0x50010880, 0x200},
};

// The combo box hands WS_VSCROLL on to its dropped-down list and drops it
// from its own style (Windows and Wine alike); nothing else is changed.
DWORD StyleMovedBySystem(int id) {
    // With WS_VSCROLL taken out, the combo box's 0x50210003 becomes 0x50010003, the value its own
    // window must report. For other ids the result is 0 and the table's style is compared
    // unchanged.
    return id == 1008 ? DWORD{WS_VSCROLL} : 0;
}

// The buffer is zeroed first, so a failed call yields an empty string, which fails the class
// comparison instead of reading stray bytes.
std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// GetWindowRect answers in screen coordinates, while the expected rectangles are relative to the
// parent's client area. A RECT has the layout of two POINTs, hence the cast and the count of 2.
RECT ClientRectOf(HWND control, HWND parent) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

using LayoutTest = CalculatorWindowTest;

// A failed ASSERT inside the lambda returns from the lambda alone, so a missing control ends the
// remaining checks in it. The trace names the row that was being checked.
TEST_F(LayoutTest, NineControlsWithTheirClassesTextsAndStyles) {
    RunWindow([this] {
        for (const ControlRow& row : kControls) {
            SCOPED_TRACE("control " + std::to_string(row.id));
            HWND control = Item(row.id);
            ASSERT_NE(control, nullptr) << "the control is missing";
            // Windows treats class names without regard to case, so the comparison does too.
            EXPECT_STRCASEEQ(ClassOf(control).c_str(), row.className);
            // The combo box is a drop-down list, whose window text is the selected item and not a
            // fixed caption, so the table's empty text is not compared for it.
            if (row.id != 1008) {
                char text[64] = {};
                GetWindowTextA(control, text, sizeof text);
                EXPECT_STREQ(text, row.text);
            }
            const DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
            EXPECT_EQ(style, row.style & ~StyleMovedBySystem(row.id))
                << std::hex << "style " << style << " is not the one asked for";
            // The exact comparison above already implies this. It is repeated because a stray
            // WS_GROUP changes how the arrow keys move between controls, and the message then says
            // so directly.
            EXPECT_EQ(style & WS_GROUP, 0u) << "the control starts a group";
            const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(control, GWL_EXSTYLE));
            EXPECT_EQ(exStyle, row.exStyle) << std::hex << "extended style " << exStyle;
        }
        COMBOBOXINFO info = {};
        // GetComboBoxInfo fails unless cbSize is filled in beforehand.
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(Item(1008), &info));
        // The other half of StyleMovedBySystem: the bit removed from the combo box's expected
        // style has to turn up on its list window.
        EXPECT_NE(GetWindowLongA(info.hwndList, GWL_STYLE) & WS_VSCROLL, 0)
            << "the dropped-down list has no vertical scroll bar";
        // The ids skip from 1008 to 1010, and the gap is deliberate here: a control given 1009
        // fails the test.
        EXPECT_EQ(GetDlgItem(Window(), 1009), nullptr) << "there is a control 1009";
    });
}

TEST_F(LayoutTest, ControlsAreCreatedInTabOrder) {
    RunWindow([this] {
        std::vector<int> order;
        // GW_CHILD gives the child at the top of the Z-order and GW_HWNDNEXT walks down from it.
        // Comparing the whole list also catches an extra or missing child, which the loop over
        // kControls cannot do for extras.
        for (HWND child = GetWindow(Window(), GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            order.push_back(GetDlgCtrlID(child));
        }
        EXPECT_EQ(order, (std::vector<int>{1001, 1003, 1002, 1004, 1005, 1006, 1007, 1008, 1010}));
    });
    EXPECT_EQ(controlsAtInit_, 9) << "not all controls existed when the callback was set up";
}

TEST_F(LayoutTest, RectanglesAreTheDialogUnitsOfTheWindowFont) {
    RunWindow([this] {
        for (const ControlRow& row : kControls) {
            SCOPED_TRACE("control " + std::to_string(row.id));
            // MapDialogRect converts in place, so it works on a copy of the row. It scales by the
            // dialog font's base units: with units of 6 by 13, a left edge of 60 becomes 60 * 6 /
            // 4 = 90 pixels and a right edge of 150 becomes 225.
            RECT expected = row.dialogUnits;
            MapDialogRect(Window(), &expected);
            const RECT actual = ClientRectOf(Item(row.id), Window());
            EXPECT_EQ(actual.left, expected.left)
                << Describe(actual) << " not " << Describe(expected);
            EXPECT_EQ(actual.top, expected.top)
                << Describe(actual) << " not " << Describe(expected);
            EXPECT_EQ(actual.right, expected.right)
                << Describe(actual) << " not " << Describe(expected);
            if (row.id == 1008) {
                // The combo's window is only its selection field, sized by the
                // system from its font; the list drops below it. (Wine sizes
                // the list again when the field font arrives, so its height
                // is the system's, not the 45 units asked for.)
                RECT dropped = {};
                SendMessageA(Item(row.id), CB_GETDROPPEDCONTROLRECT, 0,
                             reinterpret_cast<LPARAM>(&dropped));
                // The dropped rectangle comes back in screen coordinates and must be moved to the
                // client area before it can be compared with the expected one.
                MapWindowPoints(HWND_DESKTOP, Window(), reinterpret_cast<POINT*>(&dropped), 2);
                EXPECT_EQ(dropped.left, expected.left) << "drop-down " << Describe(dropped);
                EXPECT_EQ(dropped.top, expected.top) << "drop-down " << Describe(dropped);
                EXPECT_EQ(dropped.right, expected.right) << "drop-down " << Describe(dropped);
                EXPECT_GT(dropped.bottom, actual.bottom) << "no room for the dropped-down list";
                EXPECT_LT(actual.bottom, expected.bottom) << "the selection field holds the list";
            } else {
                EXPECT_EQ(actual.bottom, expected.bottom)
                    << Describe(actual) << " not " << Describe(expected);
            }
        }
        // The client area is the template's 183 by 122 units.
        RECT client;
        // A client rectangle starts at 0,0, so its right and bottom are its width and height and
        // the other two edges need no check.
        GetClientRect(Window(), &client);
        RECT expected = {0, 0, 183, 122};
        MapDialogRect(Window(), &expected);
        EXPECT_EQ(client.right, expected.right);
        EXPECT_EQ(client.bottom, expected.bottom);
    });
}

TEST_F(LayoutTest, WindowIsATopmostCaptionedDialogThatCannotBeResized) {
    RunWindow([this] {
        const DWORD style = static_cast<DWORD>(GetWindowLongA(Window(), GWL_STYLE));
        // Shown now: the requested style, WS_VISIBLE included, and nothing else.
        EXPECT_EQ(style, 0x94CA0AD4u) << std::hex << "style " << style;
        // These three bits are clear in the exact value above, so a failure here comes with a
        // failure there; they put a name to what went wrong.
        EXPECT_EQ(style & WS_MAXIMIZEBOX, 0u) << "the window can be maximised";
        EXPECT_EQ(style & WS_THICKFRAME, 0u) << "the window can be resized";
        EXPECT_EQ(style & WS_CHILD, 0u);
        const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(Window(), GWL_EXSTYLE));
        // This check demands both bits; the next one allows the two frame bits but does not demand
        // them, so the test holds whether or not the system has added them.
        EXPECT_EQ(exStyle & (WS_EX_TOPMOST | WS_EX_CONTROLPARENT),
                  DWORD{WS_EX_TOPMOST | WS_EX_CONTROLPARENT})
            << std::hex << "extended style " << exStyle;
        // The dialog manager adds the frame bits of DS_MODALFRAME, nothing else.
        EXPECT_EQ(exStyle & ~DWORD{WS_EX_TOPMOST | WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME |
                                   WS_EX_WINDOWEDGE},
                  0u)
            << std::hex << "extended style " << exStyle;

        char title[64] = {};
        GetWindowTextA(Window(), title, sizeof title);
        EXPECT_STREQ(title, "Brantix v1.1 by Quillom");
        char className[16] = {};
        GetClassNameA(Window(), className, sizeof className);
        EXPECT_STREQ(className, "#32770") << "not the predefined dialog class";
        EXPECT_EQ(GetMenu(Window()), nullptr);
        EXPECT_EQ(GetWindow(Window(), GW_OWNER), nullptr);
    });
    EXPECT_FALSE(visibleWhenBuilt_) << "the window showed before it was set up";
    EXPECT_FALSE(visibleAtInit_) << "the window showed before the callback was set up";
}

TEST_F(LayoutTest, WindowOpensCentredInTheWorkArea) {
    RunWindow([this] {
        RECT work;
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        RECT window;
        GetWindowRect(Window(), &window);
        // Adding opposite edges gives twice the centre without a division that would lose half a
        // pixel. A window from 100 to 401 in a work area from 0 to 500 gives 501 - 500 = 1, which
        // passes.
        const LONG dx = (window.left + window.right) - (work.left + work.right);
        const LONG dy = (window.top + window.bottom) - (work.top + work.bottom);
        // Twice the distance of the centres, so 2 is one pixel of rounding.
        EXPECT_LE(dx < 0 ? -dx : dx, 2)
            << "window " << Describe(window) << " in " << Describe(work);
        EXPECT_LE(dy < 0 ? -dy : dy, 2)
            << "window " << Describe(window) << " in " << Describe(work);
    });
}

// If GetObjectA fails, the zeroed structure comes back with an empty face name, and the callers'
// comparisons fail.
LOGFONTA FontOf(HFONT font) {
    LOGFONTA logFont = {};
    GetObjectA(font, sizeof logFont, &logFont);
    return logFont;
}

int ScreenLogPixelsY() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

void ExpectFieldFont(const LOGFONTA& f) {
    // The expected height comes from FieldFontHeight itself, so this line proves that the font
    // uses it at the screen's resolution. The numbers it returns are pinned by FieldFontHeightTest
    // below.
    EXPECT_EQ(f.lfHeight, FieldFontHeight(ScreenLogPixelsY()));
    EXPECT_EQ(f.lfWidth, 0);
    EXPECT_EQ(f.lfEscapement, 0);
    EXPECT_EQ(f.lfOrientation, 0);
    EXPECT_EQ(f.lfWeight, FW_NORMAL);
    EXPECT_EQ(f.lfItalic, 0);
    EXPECT_EQ(f.lfUnderline, 0);
    EXPECT_EQ(f.lfStrikeOut, 0);
    EXPECT_EQ(f.lfCharSet, ANSI_CHARSET);
    EXPECT_EQ(f.lfOutPrecision, OUT_DEFAULT_PRECIS);
    EXPECT_EQ(f.lfClipPrecision, CLIP_DEFAULT_PRECIS);
    EXPECT_EQ(f.lfQuality, DEFAULT_QUALITY);
    EXPECT_EQ(f.lfPitchAndFamily, 0);
    EXPECT_STREQ(f.lfFaceName, "Courier New");
}

TEST_F(LayoutTest, LabelsUseTheDialogFontAndDataControlsTheFieldFont) {
    RunWindow([this] {
        const HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageA(Window(), WM_GETFONT, 0, 0));
        ASSERT_NE(dialogFont, nullptr);
        ASSERT_NE(fieldFont_, nullptr);
        // If both handles were the same, the loops below could not tell a label's font from a
        // field's.
        ASSERT_NE(fieldFont_, dialogFont);

        const LOGFONTA dialog = FontOf(dialogFont);
        EXPECT_STREQ(dialog.lfFaceName, "MS Sans Serif");
        // MulDiv rounds to the nearest whole number: at 96 dots per inch 8 * 96 / 72 is 10.67, so
        // the height is -11. The field font's height is truncated instead, so the two formulas are
        // not interchangeable.
        EXPECT_EQ(dialog.lfHeight, -MulDiv(8, ScreenLogPixelsY(), 72)) << "not 8 points";

        for (int id :
             {IDC_ORIGIN_LABEL, IDC_DESTINATION_LABEL, IDC_OFFSET_LABEL, IDC_OPCODE_LABEL}) {
            EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(Item(id), WM_GETFONT, 0, 0)), dialogFont)
                << "label " << id << " is not on the dialog font";
        }
        for (int id : {IDC_ORIGIN, IDC_DESTINATION, IDC_OFFSET, IDC_MNEMONIC, IDC_OPCODE}) {
            EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(Item(id), WM_GETFONT, 0, 0)), fieldFont_)
                << "control " << id << " is not on the field font";
        }
        SCOPED_TRACE("field font");
        ExpectFieldFont(FontOf(fieldFont_));
    });
}

TEST(MakeFieldFont, FillsAZeroedLogfontWithCourierNewAtTheScreenResolution) {
    // Zeroed as the test's name says: the fields expected to be 0 may come from here and not from
    // MakeFieldFont, so the test does not show what happens with an uninitialised structure.
    LOGFONTA font = {};
    MakeFieldFont(&font);
    ExpectFieldFont(font);
}

struct HeightCase {
    int logPixelsY;
    LONG height;
};

class FieldFontHeightTest : public ::testing::TestWithParam<HeightCase> {};

// Nine points at 110 dots per inch are 9 * 110 / 72 = 13.75, and the result must be -13; rounding
// to nearest or downward would give -14. A resolution of 0 must give 0.
TEST_P(FieldFontHeightTest, NinePointsTruncatedTowardZero) {
    EXPECT_EQ(FieldFontHeight(GetParam().logPixelsY), GetParam().height)
        << "at " << GetParam().logPixelsY << " dots per inch";
}

// clang-format off
const HeightCase kResolutions[] = {
    {72, -9},
    {96, -12},
    {100, -12},
    {110, -13},
    {120, -15},
    {144, -18},
    {150, -18},
    {192, -24},
    {0, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Resolutions, FieldFontHeightTest, ::testing::ValuesIn(kResolutions));

}  // namespace
}  // namespace brantix::uitest
