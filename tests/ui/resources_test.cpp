// The resources and the image header of the built brantix.exe, read back
// out of the file the way the system reads them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver_support.h"
#include "pe_image.h"

namespace brantix::uitest {
namespace {

// 1033 is 0x0409, the same language id that opens the 040904B0 key of the version strings below.
constexpr WORD kEnglishUs = 1033;

// The build hands over a unix path; under Wine the root is drive Z:.
std::string ExePath() {
    return driver::WindowsPath(BRANTIX_EXE_PATH);
}

// Opens the program as a data file, so its code does not run and its imports are not loaded. When
// the ASSERT in SetUp fails, the test body is skipped but TearDown still runs, which is why it
// checks for null.
class ExeResourcesTest : public ::testing::Test {
   protected:
    void SetUp() override {
        module_ = LoadLibraryExA(ExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << "cannot open " << ExePath();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    // The bytes of a resource in English (United States); empty if missing.
    std::string_view Bytes(LPCSTR type, LPCSTR name) const {
        // The view returned points into the loaded module and copies nothing, so it is valid until
        // TearDown frees module_. A failed LoadResource passes null through LockResource and also
        // ends as an empty view.
        HRSRC found = FindResourceExA(module_, type, name, kEnglishUs);
        if (found == nullptr) return {};
        const DWORD size = SizeofResource(module_, found);
        const void* data = LockResource(LoadResource(module_, found));
        return data == nullptr ? std::string_view()
                               : std::string_view(static_cast<const char*>(data), size);
    }

    HMODULE module_ = nullptr;
};

// The documented layout of an icon group: a header, then one entry per image.
#pragma pack(push, 2)
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    // The id of the RT_ICON resource that holds this image, which ties the group to the images
    // checked separately below.
    WORD id;
};
#pragma pack(pop)
// The entry's fields add up to 14 bytes, but the default alignment of its DWORD would pad it to
// 16. The group is then read at the wrong offsets from the second entry on.
static_assert(sizeof(GroupIconHeader) == 6 && sizeof(GroupIconEntry) == 14);

// One expected image: the side in pixels, the byte count of its RT_ICON resource, and that
// resource's id. Both icon tests use the rows, so the group's entries and the images are held to
// the same numbers.
struct IconRow {
    int size;
    DWORD bytes;
    WORD id;
};

// clang-format off
constexpr IconRow kIcons[] = {
    {16, 1128, 1},
    {24, 2440, 2},
    {32, 4264, 3},
    {48, 9640, 4},
};
// clang-format on

TEST_F(ExeResourcesTest, IconGroupHoldsFourImagesInOrder) {
    const std::string_view group = Bytes(RT_GROUP_ICON, "___AAA");
    // The size must be exactly 6 + 4 * 14 = 62 bytes. Since this is fatal on failure, the copies
    // below stay inside the resource.
    ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + 4 * sizeof(GroupIconEntry))
        << "no icon group ___AAA of four images";
    GroupIconHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.reserved, 0);
    EXPECT_EQ(header.type, 1) << "not an icon group";
    EXPECT_EQ(header.count, 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        GroupIconEntry entry;
        // Copied out with memcpy because the entries lie 14 bytes apart and their DWORD is not
        // necessarily aligned.
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width, kIcons[i].size);
        EXPECT_EQ(entry.height, kIcons[i].size);
        EXPECT_EQ(entry.colorCount, 0);
        EXPECT_EQ(entry.reserved, 0);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bitCount, 32);
        EXPECT_EQ(entry.bytesInRes, kIcons[i].bytes);
        EXPECT_EQ(entry.id, kIcons[i].id);
    }
}

TEST_F(ExeResourcesTest, IconImagesAre32BitDibsWithTheirMask) {
    for (const IconRow& icon : kIcons) {
        SCOPED_TRACE("icon " + std::to_string(icon.id));
        const std::string_view image = Bytes(RT_ICON, MAKEINTRESOURCEA(icon.id));
        // Besides comparing the size, this guarantees that the 40-byte header copied next is
        // there.
        ASSERT_EQ(image.size(), icon.bytes);
        BITMAPINFOHEADER dib;
        std::memcpy(&dib, image.data(), sizeof dib);
        EXPECT_EQ(dib.biSize, 40u);
        EXPECT_EQ(dib.biWidth, icon.size);
        // An icon's DIB stacks the colour image and the mask, so the header gives twice the
        // height: 32 for the 16-pixel icon.
        EXPECT_EQ(dib.biHeight, 2 * icon.size) << "the height does not count the mask";
        EXPECT_EQ(dib.biPlanes, 1);
        EXPECT_EQ(dib.biBitCount, 32);
        EXPECT_EQ(dib.biCompression, DWORD{BI_RGB});
        EXPECT_EQ(dib.biClrUsed, 0u) << "a colour table";
        // Colour pixels, then a 1-bit mask with rows of whole 32-bit words.
        const DWORD maskRow = static_cast<DWORD>((icon.size + 31) / 32 * 4);
        // For the 48-pixel icon a mask row is (48 + 31) / 32 * 4 = 8 bytes, so the total is 40 +
        // 9216 + 384 = 9640, as in the table. The 16-pixel icon needs 4 bytes a row: 40 + 1024 +
        // 64 = 1128.
        EXPECT_EQ(image.size(), 40 + 4u * icon.size * icon.size + maskRow * icon.size);
    }
}

// The last argument carries the address of the caller's vector through the enumeration. Returning
// TRUE asks for the next language; FALSE would stop after the first and hide a second translation.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR languages) {
    reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
    return TRUE;
}

TEST_F(ExeResourcesTest, EveryResourceIsEnglishUnitedStates) {
    struct Named {
        LPCSTR type;
        LPCSTR name;
    };
    // clang-format off
    const Named resources[] = {
        {RT_GROUP_ICON, "___AAA"},
        {RT_ICON, MAKEINTRESOURCEA(1)},
        {RT_ICON, MAKEINTRESOURCEA(2)},
        {RT_ICON, MAKEINTRESOURCEA(3)},
        {RT_ICON, MAKEINTRESOURCEA(4)},
        {RT_MANIFEST, MAKEINTRESOURCEA(1)},
        {RT_VERSION, MAKEINTRESOURCEA(1)},
    };
    // clang-format on
    for (const Named& r : resources) {
        std::vector<WORD> languages;
        // The return value can be ignored: a missing resource leaves the vector empty, and that
        // differs from the one expected language. A second language fails the comparison as well.
        EnumResourceLanguagesA(module_, r.type, r.name, &CollectLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        EXPECT_EQ(languages, std::vector<WORD>{kEnglishUs})
            << "resource type " << reinterpret_cast<UINT_PTR>(r.type);
    }
}

// The attributes of the first `element` at or after `from` in an XML text.
std::map<std::string, std::string> Attributes(std::string_view xml, std::string_view element,
                                              std::size_t from = 0) {
    // A small scanner for this manifest, not a general XML parser. It expects the quote straight
    // after the equals sign and no '>' inside a value. If the element is missing the map is empty,
    // which matches none of the expected sets.
    std::map<std::string, std::string> attributes;
    const std::string open = "<" + std::string(element);
    std::size_t at = xml.find(open, from);
    // Skips elements whose name merely begins the same way: a search for "assembly" also hits
    // "<assemblyIdentity", where the next character is a letter, and moves on.
    while (at != std::string_view::npos &&
           std::isalnum(static_cast<unsigned char>(xml[at + open.size()]))) {
        at = xml.find(open, at + 1);
    }
    if (at == std::string_view::npos) return attributes;
    const std::size_t end = xml.find('>', at);
    std::size_t p = at + open.size();
    while (p < end) {
        const std::size_t eq = xml.find('=', p);
        if (eq == std::string_view::npos || eq > end) break;
        std::size_t nameStart = p;
        while (std::isspace(static_cast<unsigned char>(xml[nameStart]))) ++nameStart;
        // Whichever quote opens the value must close it. In <a x="1"> the equals sign is at 4 and
        // the closing quote at 7, so the name is the one character at 3 and the value the 7 - 4 -
        // 2 = 1 character at 6.
        const char quote = xml[eq + 1];
        const std::size_t close = xml.find(quote, eq + 2);
        attributes[std::string(xml.substr(nameStart, eq - nameStart))] =
            std::string(xml.substr(eq + 2, close - eq - 2));
        p = close + 1;
    }
    return attributes;
}

using Attrs = std::map<std::string, std::string>;

TEST_F(ExeResourcesTest, ManifestAsksForCommonControlsSixAndHighestAvailable) {
    const std::string_view xml = Bytes(RT_MANIFEST, MAKEINTRESOURCEA(1));
    ASSERT_FALSE(xml.empty()) << "no manifest 1";
    ASSERT_EQ(xml.substr(0, 5), "<?xml");
    // Cut off at the end of the XML declaration, so that the two searches below cannot be
    // satisfied by text further on.
    const std::string_view declaration = xml.substr(0, xml.find("?>"));
    EXPECT_NE(declaration.find("standalone=\"yes\""), std::string_view::npos) << declaration;
    EXPECT_NE(declaration.find("encoding=\"UTF-8\""), std::string_view::npos) << declaration;

    // Whole maps are compared, here and below: the order of the attributes does not matter, but an
    // extra one fails.
    EXPECT_EQ(Attributes(xml, "assembly"),
              (Attrs{{"xmlns", "urn:schemas-microsoft-com:asm.v1"}, {"manifestVersion", "1.0"}}));
    EXPECT_EQ(Attributes(xml, "assemblyIdentity"), (Attrs{{"name", "Windows.Application"},
                                                          {"processorArchitecture", "x86"},
                                                          {"version", "1.0.0.1"},
                                                          {"type", "win32"}}));
    EXPECT_NE(xml.find("<description>Windows Application</description>"), std::string_view::npos);

    const std::size_t dependency = xml.find("<dependency>");
    const std::size_t dependent = xml.find("<dependentAssembly>");
    ASSERT_NE(dependency, std::string_view::npos) << "no dependency";
    ASSERT_NE(dependent, std::string_view::npos) << "no dependentAssembly";
    EXPECT_LT(dependency, dependent);
    // The search starts at dependentAssembly because the manifest has two assemblyIdentity
    // elements, and a search from the start finds the program's own.
    EXPECT_EQ(Attributes(xml, "assemblyIdentity", dependent),
              (Attrs{{"type", "win32"},
                     {"name", "Microsoft.Windows.Common-Controls"},
                     {"version", "6.0.0.0"},
                     {"processorArchitecture", "*"},
                     {"publicKeyToken", "6595b64144ccf1df"},
                     {"language", "*"}}));

    EXPECT_EQ(Attributes(xml, "trustInfo"), (Attrs{{"xmlns", "urn:schemas-microsoft-com:asm.v3"}}));
    const std::size_t trust = xml.find("<trustInfo");
    // Each search starts where the one before it matched. Searching from npos gives npos again, so
    // a missing outer element carries through to level and the single ASSERT covers the chain.
    const std::size_t security = xml.find("<security>", trust);
    const std::size_t privileges = xml.find("<requestedPrivileges>", security);
    const std::size_t level = xml.find("<requestedExecutionLevel", privileges);
    ASSERT_NE(level, std::string_view::npos) << "no requestedExecutionLevel under trustInfo";
    EXPECT_EQ(Attributes(xml, "requestedExecutionLevel"), (Attrs{{"level", "highestAvailable"}}))
        << "the execution level is wrong or carries uiAccess";
}

class VersionBlockTest : public ExeResourcesTest {
   protected:
    void SetUp() override {
        // The base class must open module_ first, since Bytes needs it in the fixed-info test. The
        // calls below take the path instead and read the version block into memory of their own.
        ExeResourcesTest::SetUp();
        const DWORD size = GetFileVersionInfoSizeA(ExePath().c_str(), nullptr);
        ASSERT_GT(size, 0u) << "no version block";
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(ExePath().c_str(), 0, size, block_.data()));
    }

    std::string Value(const std::string& query) {
        void* value = nullptr;
        UINT length = 0;
        // A missing or empty string becomes a visible marker, so a failed comparison prints what
        // was wrong instead of a blank.
        if (!VerQueryValueA(block_.data(), query.c_str(), &value, &length) || length == 0) {
            return "<missing>";
        }
        return std::string(static_cast<const char*>(value));
    }

    // VerQueryValueA returns pointers into this buffer, so it must keep its size and place while
    // such a pointer is in use.
    std::vector<char> block_;
};

TEST_F(VersionBlockTest, FixedInfoIsVersion1_10_1_15ForAWindowsApp) {
    EXPECT_FALSE(Bytes(RT_VERSION, MAKEINTRESOURCEA(1)).empty()) << "no version resource 1";
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two parts of the version, high word first: 0x0001000A is 1 and 10, and
    // 0x0001000F below is 1 and 15, together 1.10.1.15.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x0001000Au);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x0001000Fu);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x0001000Au);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x0001000Fu);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, DWORD{VOS__WINDOWS32});
    EXPECT_EQ(fixed.dwFileType, DWORD{VFT_APP});
    EXPECT_EQ(fixed.dwFileSubtype, 0u);
    EXPECT_EQ(fixed.dwFileDateMS, 0u);
    EXPECT_EQ(fixed.dwFileDateLS, 0u);
}

TEST_F(VersionBlockTest, StringTableIsEnglishUnicode) {
    const std::pair<const char*, const char*> strings[] = {
        {"FileVersion", "1.10.0001.0015"},
        {"ProductVersion", "1.10.0001.0015"},
        {"ProductName", "Brantix"},
        {"InternalName", "Brantix"},
    };
    for (const auto& [name, expected] : strings) {
        EXPECT_EQ(Value(std::string("\\StringFileInfo\\040904B0\\") + name), expected) << name;
    }
    // Lower-cased so that the search ignores capitals. The marker for a missing string does not
    // contain the word either, so a missing description fails too.
    std::string description = Value("\\StringFileInfo\\040904B0\\FileDescription");
    std::transform(description.begin(), description.end(), description.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(description.find("branch"), std::string::npos)
        << "the description does not say what the tool computes: " << description;

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    // The language comes first, then the code page. Together they must spell the key 040904B0 used
    // above, because readers build the string table's path from this pair.
    WORD translation[2];
    std::memcpy(translation, value, sizeof translation);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04B0);
}

TEST(ExeImage, IsA32BitGuiProgramImportingOnlySystemLibraries) {
    std::ifstream file(ExePath(), std::ios::binary);
    // With parentheses instead of braces this would be parsed as the declaration of a function.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
    const hardening::PeReadResult read = hardening::ReadPeImage(bytes);
    ASSERT_TRUE(read.image) << ExePath() << " is no PE32 image: " << read.error;
    EXPECT_EQ(read.image->machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(read.image->subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI)
        << "the program would open a console";

    std::set<std::string> names;
    // Taken by value, so that the upper-casing leaves the image's own list alone. The set makes
    // order, case and repeated names irrelevant, while a library too many or too few still fails.
    for (std::string dll : read.image->importedDlls) {
        std::transform(dll.begin(), dll.end(), dll.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        names.insert(dll);
    }
    EXPECT_EQ(names, (std::set<std::string>{"COMCTL32.DLL", "GDI32.DLL", "KERNEL32.DLL",
                                            "MSVCRT.DLL", "USER32.DLL"}));
}

}  // namespace
}  // namespace brantix::uitest
