// The system's description from its version record, its product type and its processor.
#include "utils/debug/windows_version_info.h"

#include <boost/format.hpp>

#include "platform/windows.h"
#include "utils/exceptions.h"

namespace utils::detail {

namespace {

// Describes the running Windows in one line: name, edition, processor architecture, service pack
// and version numbers. The constructor reads the version record once, and the name and edition are
// then chosen from the stored fields. From major version 6 on, the edition also needs a system
// call, and the architecture is asked for each time. Functions that an older system may lack are
// looked up at run time. Unrecognised values end in a general text or an empty one, while a failed
// version query in the constructor is raised as an error.
constexpr WORD k_suite_enterprise = 0x0002;
constexpr WORD k_suite_datacenter = 0x0080;
// Tells Home from Professional on workstations of major version 5.
constexpr WORD k_suite_personal = 0x0200;
constexpr WORD k_suite_blade = 0x0400;

// Pairs a number returned by GetProductInfo with the edition text shown for it.
struct product_name {
  DWORD type;
  const char* name;
};

// Searched by number, not by position, so gaps such as the one from 56 to 59 do no harm. A new
// entry can go anywhere, but for a repeated number the first entry wins.
constexpr product_name k_products[] = {
    {1, "Ultimate"},
    {2, "Home Basic"},
    {3, "Home Premium"},
    {4, "Enterprise"},
    {5, "Home Basic N"},
    {6, "Business"},
    {7, "Server Standard"},
    {8, "Server Datacenter"},
    {9, "Windows Small Business Server"},
    {10, "Server Enterprise"},
    {11, "Starter"},
    {12, "Server Datacenter (core installation)"},
    {13, "Server Standard (core installation)"},
    {14, "Server Enterprise (core installation)"},
    {15, "Server Enterprise for Itanium-based Systems"},
    {16, "Business N"},
    {17, "Web Server"},
    {18, "HPC Edition"},
    {19, "Windows Storage Server 2008 R2 Essentials"},
    {20, "Storage Server Express"},
    {21, "Storage Server Standard"},
    {22, "Storage Server Workgroup"},
    {23, "Storage Server Enterprise"},
    {24, "Windows Server 2008 for Windows Essential Server Solutions"},
    {25, "Small Business Server Premium"},
    {26, "Home Premium N"},
    {27, "Enterprise N"},
    {28, "Ultimate N"},
    {29, "Web Server (core installation)"},
    {30, "Windows Essential Business Server Management Server"},
    {31, "Windows Essential Business Server Security Server"},
    {32, "Windows Essential Business Server Messaging Server"},
    {33, "Server Foundation"},
    {34, "Windows Home Server 2011"},
    {35, "Windows Server 2008 without Hyper-V for Windows Essential Server Solutions"},
    {36, "Server Standard without Hyper-V"},
    {37, "Server Datacenter without Hyper-V"},
    {38, "Server Enterprise without Hyper-V"},
    {39, "Server Datacenter without Hyper-V (core installation)"},
    {40, "Server Standard without Hyper-V (core installation)"},
    {41, "Server Enterprise without Hyper-V (core installation)"},
    {42, "Microsoft Hyper-V Server"},
    {43, "Storage Server Express (core installation)"},
    {44, "Storage Server Standard (core installation)"},
    {45, "Storage Server Workgroup (core installation)"},
    {46, "Storage Server Enterprise (core installation)"},
    {47, "Starter N"},
    {48, "Professional"},
    {49, "Professional N"},
    {50, "Windows Small Business Server 2011 Essentials"},
    {51, "Server For SB Solutions"},
    {52, "Server Solutions Premium"},
    {53, "Server Solutions Premium (core installation)"},
    {54, "Server For SB Solutions EM"},
    {55, "Server For SB Solutions EM"},
    {56, "Windows MultiPoint Server"},
    {59, "Windows Essential Server Solution Management"},
    {60, "Windows Essential Server Solution Additional"},
    {61, "Windows Essential Server Solution Management SVC"},
    {62, "Windows Essential Server Solution Additional SVC"},
    {63, "Small Business Server Premium (core installation)"},
    {64, "Server Hyper Core V"},
    {70, "Enterprise E"},
    {72, "Enterprise Evaluation"},
    {76, "Windows MultiPoint Server Standard"},
    {77, "Windows MultiPoint Server Premium"},
    {79, "Server Standard (evaluation installation)"},
    {80, "Server Datacenter (evaluation installation)"},
    {84, "Enterprise N (evaluation installation)"},
    {95, "Storage Server Workgroup (evaluation installation)"},
    {96, "Storage Server Standard (evaluation installation)"},
    {103, "Professional with Media Center"},
    {104, "Mobile"},
    {121, "Education"},
    {122, "Education N"},
    {123, "IoT Core"},
    {125, "Enterprise 2015 LTSB"},
    {126, "Enterprise 2015 LTSB N"},
    {129, "Enterprise 2015 LTSB Evaluation"},
    {130, "Enterprise 2015 LTSB N Evaluation"},
    {131, "IoT Core Commercial"},
    {133, "Mobile Enterprise"},
};

// A function of "kernel32.dll", looked up as an older system may lack it; null when missing.
template <typename F>
F kernel32_function(const char* name) {
  // This raises the library's reference count, and FreeLibrary below lowers it again. The function
  // pointer stays valid because kernel32 remains loaded for the life of the process.
  HMODULE kernel = ::LoadLibraryW(L"kernel32.dll");
  if (!kernel) return nullptr;
  // The cast is unchecked: F has to match the real signature of the function.
  F function = reinterpret_cast<F>(::GetProcAddress(kernel, name));
  ::FreeLibrary(kernel);
  return function;
}

}  // namespace

windows_version_info::windows_version_info() {
  OSVERSIONINFOEXW info{};
  // The size tells the system which form of the record it is given, so it must be set before the
  // call.
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
  // The cast works because the extended record begins with the same fields as the basic one.
  if (!::GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) {
    // Second attempt with the basic record. It has no service pack numbers, suite mask or product
    // type, so these stay zero from the clearing here.
    info = OSVERSIONINFOEXW{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!::GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) throw_windows_error(::GetLastError(), "GetVersionExW");
  }
  m_major = info.dwMajorVersion;
  m_minor = info.dwMinorVersion;
  m_build = info.dwBuildNumber;
  m_platform = info.dwPlatformId;
  // The service pack as the system words it; get_description builds its own text from the number
  // instead.
  m_service_pack = info.szCSDVersion;
  m_service_pack_major = info.wServicePackMajor;
  m_service_pack_minor = info.wServicePackMinor;
  m_suite_mask = info.wSuiteMask;
  m_product_type = info.wProductType;
}

windows_version_info::~windows_version_info() = default;

std::string windows_version_info::get_name() const {
  // Whatever is not a workstation is named as a server, domain controllers included.
  const bool workstation = m_product_type == VER_NT_WORKSTATION;
  auto pick = [&](const char* w, const char* s) { return std::string(workstation ? w : s); };
  if (m_major == 5) {
    if (m_minor == 0) return "Windows 2000";
    if (m_minor == 1) return "Windows XP";
    if (m_minor == 2) {
      // The 64-bit Windows XP shares version 5.2 with Server 2003, so the product type has to tell
      // them apart.
      if (workstation) return "Windows XP";
      // R2 has the same version number as the plain release and is recognised by this system
      // metric.
      return ::GetSystemMetrics(SM_SERVERR2) != 0 ? "Windows Server 2003 R2" : "Windows Server 2003";
    }
  } else if (m_major == 6) {
    switch (m_minor) {
      case 0: return pick("Windows Vista", "Windows Server 2008");
      case 1: return pick("Windows 7", "Windows Server 2008 R2");
      case 2: return pick("Windows 8", "Windows Server 2012");
      case 3: return pick("Windows 8.1", "Windows Server 2012 R2");
      default: break;
    }
  } else if (m_major == 10 && m_minor == 0) {
    // Windows 10 and 11 both report 10.0, so the build decides: 19045 gives "Windows 10" and 22631
    // gives "Windows 11".
    if (workstation) return m_build < 22000 ? "Windows 10" : "Windows 11";
    // The limits are upper bounds tested in rising order, so they must stay sorted. Build 14393
    // stops at the first, 17763 at the second, 18363 gives the plain "Windows Server", and 20348
    // or higher takes the last name.
    if (m_build <= 17676) return "Windows Server 2016";
    if (m_build <= 18362) return "Windows Server 2019";
    if (m_build <= 20347) return "Windows Server";
    return "Windows Server 2022";
  }
  // Reached by versions not named above, such as 6.4.
  return "Windows";
}

// Major version 5 is judged by product type and suite bits; later versions ask GetProductInfo.
std::string windows_version_info::get_edition() const {
  if (m_major < 5) return "Unknown";
  if (m_major == 5) {
    if (m_product_type == VER_NT_WORKSTATION) return (m_suite_mask & k_suite_personal) ? "Home" : "Professional";
    if (m_product_type == VER_NT_SERVER) {
      // Minor version 0 is Windows 2000, whose server editions had other names than those of
      // Server 2003.
      if (m_minor != 0) {
        // Several suite bits can be set at once, so the higher edition is tested first: a mask of
        // 0x0082 gives "Datacenter", not "Enterprise".
        if (m_suite_mask & k_suite_datacenter) return "Datacenter";
        if (m_suite_mask & k_suite_enterprise) return "Enterprise";
        if (m_suite_mask & k_suite_blade) return "Web Edition";
        return "Standard";
      }
      if (m_suite_mask & k_suite_datacenter) return "Datacenter Server";
      if (m_suite_mask & k_suite_enterprise) return "Advanced Server";
      return "Server";
    }
    return "Unknown";
  }
  using get_product_info_function = BOOL (*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
  auto get_product_info = kernel32_function<get_product_info_function>("GetProductInfo");
  DWORD type = 0;
  // The pointer is tested first, so a system without the function ends in "Unknown" and no null
  // call is made.
  if (!get_product_info || !get_product_info(m_major, m_minor, m_service_pack_major, m_service_pack_minor, &type))
    return "Unknown";
  // Type 48 gives "Professional"; 101 is not in the table and falls through to "Unknown".
  for (const auto& product : k_products)
    if (product.type == type) return product.name;
  return "Unknown";
}

std::string windows_version_info::get_architecture() {
  SYSTEM_INFO info{};
  using native_info_function = void (*)(LPSYSTEM_INFO);
  // GetSystemInfo tells a 32-bit process on 64-bit Windows that the processor is x86. The native
  // call gives the real one and is preferred where it exists.
  if (auto native = kernel32_function<native_info_function>("GetNativeSystemInfo")) native(&info);
  else ::GetSystemInfo(&info);
  switch (info.u.s.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_IA64: return "ia64";
    case PROCESSOR_ARCHITECTURE_AMD64: return "amd64";
    default: return "";
  }
}

std::string windows_version_info::get_description() const {
  // Left empty when the number is zero, so that "Service Pack 0" is not shown.
  std::string service_pack =
      m_service_pack_major != 0 ? (boost::format("Service Pack %1%") % m_service_pack_major).str() : std::string();
  // For example "Windows 7 Professional amd64 Service Pack 1 (version 6.1 build 7601)". An empty
  // part keeps its separating blank, so without a service pack two blanks stand before the
  // bracket.
  return (boost::format("%s %s %s %s (version %u.%u build %u)") % get_name() % get_edition() % get_architecture() %
          service_pack % m_major % m_minor % m_build)
      .str();
}

}  // namespace utils::detail
