// The interface generator: what it makes of a library (interfaces, enums, records, identifiers,
// dispatch tables, the registrar's table) and the IDL it refuses, each with file and line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "generated_sample.h"
#include "platform/atl/atlcom.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/registry_test_support.h"
#include "platform/windows.h"

namespace {

using qm_test::registry_key_exists;
using qm_test::registry_text;

// Tests an interface generator from two sides. What it made of a sample library is compiled in
// through generated_sample.h and compared with values, layouts and identifiers written by hand.
// CSampleFirst implements one generated interface and notes each call in a string, so that a call
// by name can be seen to reach the right method. The refusal tests instead run the generator as a
// child process on short IDL texts and check its exit status, the place and message it reports,
// and whether a header was written.
class CSampleFirst : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ATL::IDispatchImpl<ISampleFirst> {
 public:
  BEGIN_COM_MAP(CSampleFirst)
  COM_INTERFACE_ENTRY(ISampleFirst)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(Start)() override {
    calls += L"Start;";
    return S_OK;
  }
  STDMETHOD(Stop)() override {
    calls += L"Stop;";
    return S_OK;
  }
  STDMETHOD(Pause)() override {
    calls += L"Pause;";
    return S_OK;
  }
  std::wstring calls;
};

TEST(MidlLite, InterfacesEnumsAndRecordsKeepTheLibrarysNamesValuesAndLayout) {
  EXPECT_EQ(sampleColour_red, 0);
  EXPECT_EQ(sampleColour_green, 1);
  EXPECT_EQ(sampleColour_blue, 16);
  EXPECT_EQ(sampleColour_below, -1);
  // Checked by the compiler, so a missing or different alias stops the build before a test can
  // run.
  static_assert(std::is_same_v<SampleColour, tagSampleColour>);
  static_assert(std::is_same_v<SAMPLE_RECORD, tagSAMPLE_RECORD>);
  // Plain numbers instead of sums of sizeof, so a field that is moved, resized or packed
  // differently shows up here.
  EXPECT_EQ(offsetof(SAMPLE_RECORD, window), 8u);
  EXPECT_EQ(offsetof(SAMPLE_RECORD, name), 24u);
  EXPECT_EQ(sizeof(SAMPLE_RECORD), 40u);
  EXPECT_EQ(win::iid_of<ISampleFirst>(), win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809B01"));
  EXPECT_EQ(win::iid_of<ISampleLocal>(), win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809B03"));
  EXPECT_EQ(CLSID_SampleFirst, win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809B10"));
  EXPECT_EQ(CLSID_SampleSecond, win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809B11"));
  EXPECT_EQ(LIBID_SampleLib, win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809B00"));
  // Slot order: the methods follow IDispatch's seven in the IDL's order.
  static_assert(std::is_base_of_v<IDispatch, ISampleSecond>);
  static_assert(std::is_base_of_v<IUnknown, ISampleLocal> && !std::is_base_of_v<IDispatch, ISampleLocal>);
  // The ids count up from 0x60020000 in method order, which puts Reset, looked up in the
  // late-binding test, at 0x60020003.
  EXPECT_EQ(DISPID_ISampleSecond_Echo, 0x60020000);
  EXPECT_EQ(DISPID_ISampleSecond_Make, 0x60020001);
  EXPECT_EQ(DISPID_ISampleSecond_Here, 0x60020002);
}

TEST(MidlLite, ExternalTypesAreTheHandDeclaredOnesCheckedAgainstTheDescription) {
  // The generated header includes the hand declarations and checks their values and layout
  // (static_asserts there); it declares nothing of its own for them.
  static_assert(std::is_same_v<decltype(SampleShape_Square), tagSampleShape>);
  EXPECT_EQ(SampleShape_Square, 1);
  EXPECT_EQ(sizeof(tagSAMPLE_POINT), 16u);
}

TEST(MidlLite, LateBindingReachesTheMethodsWithoutArgumentsOfAnyDualInterface) {
  struct row {
    const wchar_t* name;
    HRESULT result;
    DISPID id;
  };
  // Echo has an id constant too, yet is expected to be missing from the table, since late binding
  // covers the methods without arguments. The result column only says whether a name should be
  // found; no call returns it here.
  const row rows[] = {{L"Reset", S_OK, 0x60020003}, {L"Echo", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
  for (const row& r : rows) {
    // A local copy, because found points at one of its elements and is still read after the loop.
    const auto members = ATL::dispatch_table<ISampleSecond>::members();
    const ATL::dispatch_member<ISampleSecond>* found = nullptr;
    for (const auto& m : members)
      if (std::wstring(m.name) == r.name) found = &m;
    EXPECT_EQ(found != nullptr, r.result == S_OK);
    if (found) { EXPECT_EQ(found->id, r.id); }
  }
}

TEST(MidlLite, DispatchIdsCountFromTheFirstMethodAndNamesReachTheMethods) {
  // A CComObject starts with no references, so AddRef takes the first one. It must come from the
  // heap, as the last Release deletes it; that Release returning 0 shows that the calls in between
  // kept no reference.
  auto* object = new ATL::CComObject<CSampleFirst>();
  object->AddRef();
  struct row {
    const wchar_t* name;
    DISPID id;
    const wchar_t* calls;
  };
  // All rows use the same object, so the expected text grows: after the second row it is
  // Start;Stop;. This also shows that each Invoke ran one method and no other. The spellings stop
  // and PAUSE must find their methods whatever the case.
  const row rows[] = {{L"Start", 0x60020000, L"Start;"}, {L"stop", 0x60020001, L"Start;Stop;"},
                      {L"PAUSE", 0x60020002, L"Start;Stop;Pause;"}};
  for (const row& r : rows) {
    LPWSTR names[] = {const_cast<LPWSTR>(r.name)};
    DISPID id = 0;
    ASSERT_EQ(object->GetIDsOfNames(GUID{}, names, 1, 0, &id), S_OK) << win::wide_to_utf8(r.name);
    EXPECT_EQ(id, r.id);
    DISPPARAMS none{};
    EXPECT_EQ(object->Invoke(id, GUID{}, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(object->calls, r.calls);
  }
  EXPECT_EQ(object->Release(), 0u);
}

TEST(MidlLite, TheLibrarysTableRegistersItsAutomationInterfacesAndTheOnesDeclaredElsewhere) {
  const win::com::type_library_info& library = SampleLib_type_library();
  // The table holds pointers to identifiers, so they are followed here to compare the values and
  // not the addresses.
  EXPECT_EQ(*library.libid, LIBID_SampleLib);
  EXPECT_EQ(library.major, 1);
  EXPECT_EQ(library.minor, 7);
  EXPECT_EQ(library.lcid, 1033u);
  EXPECT_STREQ(library.help_string, L"Sample 1.7 Type Library");
  EXPECT_STREQ(library.name, L"SampleLib");
  // ISampleLocal, which does not derive from IDispatch, is not among the three. The count is
  // checked fatally because the entries are read by index below.
  ASSERT_EQ(library.interfaces.size(), 3u);
  EXPECT_EQ(*library.interfaces[0].iid, win::iid_of<ISampleFirst>());
  EXPECT_STREQ(library.interfaces[0].name, L"ISampleFirst");
  EXPECT_STREQ(library.interfaces[1].name, L"ISampleSecond");
  EXPECT_EQ(*library.interfaces[2].iid, win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809B04"));
  EXPECT_STREQ(library.interfaces[2].name, L"ISampleElsewhere");
}

// Runs the generator on the text; its exit status and what it printed.
struct run_result {
  int status;
  std::string output;
};

class MidlLiteRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("platform_midl_lite");
    folder_ = root + "/tmp/midl-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in the string's own buffer, so folder_
    // holds the real path from here on.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so a failed clean-up
    // does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  run_result run(const std::string& idl) {
    const std::string file = folder_ + "/case.idl";
    // The unnamed stream closes at the end of this statement, so the whole text is in the file
    // before the generator opens it.
    std::ofstream(file) << idl;
    // popen reads only the standard output, so the error stream is joined to it; messages printed
    // there would otherwise be missing from the result.
    const std::string command = std::string(QM_PYTHON3) + " " + QM_MIDL_LITE + " " + file + " --out " + folder_ + "/out 2>&1";
    // The status stays -1 if no pipe can be opened, which matches neither the 1 expected of a
    // refusal nor the 0 of a success.
    run_result result{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe)) result.output += buffer;
    // pclose waits for the child and returns a wait status, not the exit code: on Linux an exit
    // with 1 arrives as 256 and has to be unpacked. An end by a signal gives -1.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
  std::string folder_;
};

TEST_F(MidlLiteRefusals, ConstructsOutsideTheSubsetAreRefusedWithFileAndLine) {
  const std::string uuid = "uuid(6A1F22C0-7B3D-4E59-8C1A-2D4E6F809C01)";
  const std::string head = "[" + uuid + ", object, dual]\ninterface IX : IDispatch {\n";
  struct row {
    const char* what;
    std::string idl;
    int line;
    const char* message;
  };
  const row rows[] = {
      {"dispinterface", "import \"oaidl.idl\";\n[" + uuid + "]\ndispinterface DX { };\n", 3, "'dispinterface' is not supported"},
      {"union", "typedef union tagU { LONG a; } U;\n", 1, "typedef union is not supported"},
      {"typedef attribute", "typedef [v1_enum] enum tagE { e_a } E;\n", 1, "attribute 'v1_enum' is not supported on a typedef"},
      {"untagged record", "\ntypedef struct POINT { LONG x; } POINT;\n", 2, "needs a tag name"},
      {"const", "const LONG x = 1;\n", 1, "'const' is not supported"},
      {"cpp_quote", "cpp_quote(\"#define X\")\n", 1, "'cpp_quote' is not supported"},
      {"other base", "[" + uuid + ", object]\ninterface IX : IStream { };\n", 2, "only IUnknown and IDispatch"},
      {"no uuid", "[object, dual]\ninterface IX : IDispatch { };\n", 2, "has no uuid"},
      {"interface attribute", "[" + uuid + ", object, hidden]\ninterface IX : IDispatch { };\n", 1, "attribute 'hidden'"},
      {"property method", head + "  [propget] HRESULT Name([out, retval] BSTR* name);\n};\n", 3, "attribute 'propget'"},
      {"size_is", head + "  HRESULT Get([in] LONG n, [out, size_is(n)] LONG* v);\n};\n", 3, "attribute 'size_is'"},
      {"iid_is", head + "  HRESULT Get([in] REFIID riid, [out, iid_is(riid)] IUnknown** v);\n};\n", 3, "unknown type 'REFIID'"},
      {"return type", head + "  \n  void Go();\n};\n", 4, "methods return HRESULT"},
      {"unknown type", head + "  HRESULT Go([in] IStream* s);\n};\n", 3, "unknown type 'IStream'"},
      {"VARIANT", head + "  HRESULT Go([in] VARIANT v);\n};\n", 3, "type 'VARIANT' is not supported"},
      {"SAFEARRAY of others", head + "  HRESULT Go([in] SAFEARRAY(VARIANT) v);\n};\n", 3, "SAFEARRAY(VARIANT)"},
      {"out by value", head + "  HRESULT Go([out] LONG v);\n};\n", 3, "is no pointer"},
      {"retval alone", head + "  HRESULT Go([retval] LONG* v);\n};\n", 3, "[retval] needs [out]"},
      {"constant text out", head + "  HRESULT Go([out] LPCWSTR* v);\n};\n", 3, "can only be a text passed in"},
      {"module", "[uuid(6A1F22C0-7B3D-4E59-8C1A-2D4E6F809C02), version(1.0)]\nlibrary L {\n  module M { };\n};\n", 3,
       "'module' is not supported in a library"},
      {"importlib", "[uuid(6A1F22C0-7B3D-4E59-8C1A-2D4E6F809C02), version(1.0)]\nlibrary L {\n  importlib(\"stdole2.tlb\");\n};\n",
       3, "'importlib' is not supported in a library"},
      {"library version", "[uuid(6A1F22C0-7B3D-4E59-8C1A-2D4E6F809C02), version(1)]\nlibrary L { };\n", 2, "not major.minor"},
      {"malformed uuid", "[uuid(6A1F22C0-7B3D), object]\ninterface IX : IUnknown { };\n", 1, "malformed uuid"},
      {"missing import", "\n\nimport \"absent.idl\";\n", 3, "cannot find import 'absent.idl'"},
      {"unterminated string", "import \"oaidl.idl;\n", 1, "unterminated string"},
      {"end of file", head + "  HRESULT Go(\n", 3, "unexpected end of file"},
      {"unknown coclass interface", "[uuid(6A1F22C0-7B3D-4E59-8C1A-2D4E6F809C02), version(1.0)]\nlibrary L {\n  [" + uuid +
       "] coclass C {\n    [default] interface INone;\n  };\n};\n", 4, "unknown interface 'INone'"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const run_result result = run(r.idl);
    // An uncaught Python error also exits with 1, so the status alone does not prove a refusal;
    // the place and the message checked next do.
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(folder_ + "/case.idl:" + std::to_string(r.line) + ": error: "), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(r.message), std::string::npos) << result.output;
    // The rows share one folder and one file name, so a header written for any row would also fail
    // the rows after it.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/out/case.h"));
  }
  // The subset itself passes.
  const run_result accepted = run(head + "  HRESULT Go([in] LONG v, [out, retval] BSTR* text);\n};\n");
  EXPECT_EQ(accepted.status, 0) << accepted.output;
  // Also shows that case.h is the name the generator writes, without which the checks for its
  // absence above would prove nothing.
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/out/case.h"));
}

}  // namespace
