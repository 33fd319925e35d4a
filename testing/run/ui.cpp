// `ui` of a run: a person drives the run's windows from a terminal, as the test driver does from
// another process: lists windows and controls, clicks, types, presses keys, chooses menu items and
// takes pictures, each answered with what happened.
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/ui/session/drive.h"
#include "platform/windows.h"

namespace {

std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }
std::wstring wide(const std::string& text) { return win::utf8_to_wide(text); }

// Returns 2, while failed() returns 1, so a script can tell a command that was written wrongly
// from one that was understood but could not be carried out.
int usage() {
  std::cerr << "usage: ui list [WINDOW]\n"
               "       ui click WINDOW CONTROL|ITEM\n"
               "       ui right-click WINDOW CONTROL|ITEM\n"
               "       ui type WINDOW CONTROL TEXT\n"
               "       ui key WINDOW KEY\n"
               "       ui choose MENU|WINDOW ITEM\n"
               "       ui picture WINDOW FILE.png\n"
               "WINDOW: a handle as listed (0x...), else a caption (whole, else a part) or a class of a\n"
               "shown top-level window, frontmost first; \"menu\" is the open popup menu (the deepest level).\n"
               "ITEM: an item of the menu, or of a tree (as shown, its parents expanded), a list (a row by the\n"
               "text of any of its cells), a toolbar (a button by its text or tip) or tabs the window holds.\n"
               "CONTROL: a handle, an id, or the text it shows (without \"&\", any case); a click lands on\n"
               "its text (a link's), else its middle. A click names an item when no control has the text.\n"
               "KEY: Enter, Esc, Tab, Space, Backspace, Delete, Up, Down, Left, Right, Home, End, Apps, F1-F12,\n"
               "or one letter or digit, after \"shift+\", \"ctrl+\" or \"alt+\" for keys held meanwhile.\n";
  return 2;
}

// The "0x" form is the one parse_handle accepts, so a handle copied from a listing can be given
// back as WINDOW or CONTROL. The longest text, "0x" with sixteen digits and the closing null,
// takes 19 of the 24 places.
std::string handle_text(HWND hwnd) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return text;
}

// Read without sending the window a message, so a program that is busy or hung does not hold up a
// listing. A caption longer than 1023 characters is cut.
std::wstring caption_of(HWND hwnd) {
  wchar_t text[1024] = {};
  InternalGetWindowText(hwnd, text, 1024);
  return text;
}

// The buffer starts as zeros, so a window that is gone by now gives an empty name and not stray
// characters.
std::wstring class_of(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// EnumWindows goes from the top of the z-order down and the vector keeps that order. find_window
// relies on it: the first match is the frontmost one.
std::vector<HWND> top_level_windows() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        if (IsWindowVisible(hwnd)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// Takes in descendants at every depth, not just direct children, and hidden ones too. Callers that
// want only what a person sees must test IsWindowVisible themselves, as the listing and the text
// searches do.
std::vector<HWND> controls_of(HWND window) {
  std::vector<HWND> all;
  EnumChildWindows(
      window,
      [](HWND hwnd, LPARAM param) {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// Leaves *out untouched unless it returns true.
bool parse_handle(const std::string& text, HWND* out) {
  // The shortest handle is "0x" and one digit; anything else is left to be read as a caption, an
  // id or a text.
  if (text.rfind("0x", 0) != 0 || text.size() < 3) return false;
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text.substr(2), &used, 16);
    // stoul stops at the first character that is no hex digit, so the count it used must cover the
    // whole rest: "0x1f" uses 2 of 2 and is taken, "0x1g" uses 1 of 2 and is refused.
    if (used != text.size() - 2) return false;
    *out = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
    return true;
  } catch (const std::exception&) {
    // stoul throws when there is no digit at all or the value does not fit; both mean that the
    // text is no handle.
    return false;
  }
}

// Tries the readings from the most exact to the loosest: handle, "menu", whole caption, part of a
// caption, class. Each pass covers all shown windows before the next begins, so a whole caption
// further back wins over a partial match in front. A well-formed handle never falls through to
// captions: if its window is gone the answer is null. A handle may also name a hidden window,
// which the other readings cannot.
HWND find_window(const std::string& spec) {
  HWND handle = nullptr;
  if (parse_handle(spec, &handle)) return IsWindow(handle) ? handle : nullptr;
  const std::vector<HWND> shown = top_level_windows();
  if (spec == "menu") {
    // The deepest open level is the last one shown.
    HWND deepest = nullptr;
    for (HWND hwnd : shown)
      if (class_of(hwnd) == L"#32768") deepest = hwnd;
    return deepest;
  }
  const std::wstring wanted = lower(wide(spec));
  for (HWND hwnd : shown)
    if (lower(caption_of(hwnd)) == wanted) return hwnd;
  // An empty text is part of every caption and would match whatever window is in front, so it is
  // kept out of this pass. The pass above can still match it to a window that has no caption.
  for (HWND hwnd : shown)
    if (!wanted.empty() && lower(caption_of(hwnd)).find(wanted) != std::wstring::npos) return hwnd;
  for (HWND hwnd : shown)
    if (lower(class_of(hwnd)) == wanted) return hwnd;
  return nullptr;
}

// Returns the first match in enumeration order, or null. A handle is taken as it is, without a
// check that it belongs to the given window.
HWND find_control(HWND window, const std::string& spec) {
  HWND handle = nullptr;
  if (parse_handle(spec, &handle)) return IsWindow(handle) ? handle : nullptr;
  const std::vector<HWND> controls = controls_of(window);
  // Digits alone are always an id and never fall back to the text, so a button showing "7" has to
  // be named by its id or handle. The ids are compared as text: "007" does not find id 7. Hidden
  // controls count here, unlike in the searches by text below.
  if (!spec.empty() && spec.find_first_not_of("0123456789") == std::string::npos) {
    for (HWND hwnd : controls)
      if (std::to_string(GetWindowLongPtrW(hwnd, GWLP_ID)) == spec) return hwnd;
    return nullptr;
  }
  // The text as shown, "&" included, first; then as read, without "&" and case.
  for (HWND hwnd : controls)
    if (IsWindowVisible(hwnd) && caption_of(hwnd) == wide(spec)) return hwnd;
  const std::wstring wanted = lower(win::ui::readable_text(wide(spec)));
  for (HWND hwnd : controls)
    if (IsWindowVisible(hwnd) && lower(win::ui::readable_text(caption_of(hwnd))) == wanted) return hwnd;
  return nullptr;
}

// What a control shows: a password field's characters as stars, as the screen shows them.
std::wstring shown_text(HWND hwnd) {
  std::wstring text = caption_of(hwnd);
  // The lower half of a window's style means something different for each class, so the password
  // bit is tested only once the class is known to be an edit field. The stars still give away the
  // length of the text.
  if (lower(class_of(hwnd)) == L"edit" && (GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_PASSWORD))
    text.assign(text.size(), L'*');
  // One control per line: line breaks shown as escapes.
  std::wstring out;
  for (wchar_t c : text) out += c == L'\n' ? L"\\n" : c == L'\r' ? L"\\r" : std::wstring(1, c);
  return out;
}

// Built from the window as it is at this moment. Callers keep the result from before an action,
// because afterwards the window may no longer exist to be described.
std::string describe(HWND hwnd) {
  std::string out = handle_text(hwnd) + " " + narrow(class_of(hwnd)) + " \"" + narrow(shown_text(hwnd)) + "\"";
  if (!IsWindowEnabled(hwnd)) out += " (disabled)";
  return out;
}

// Turns the last error of a drive call into words. Codes without a sentence of their own keep
// their number, so nothing is lost from the message.
std::string why(DWORD error) {
  switch (error) {
    case ERROR_INVALID_WINDOW_HANDLE: return "the window is gone";
    case ERROR_TIMEOUT: return "its program did not take the input within 5 s";
    case ERROR_ACCESS_DENIED: return "it is hidden, disabled or covered";
    case ERROR_NOT_FOUND: return "no item has that text";
    case ERROR_NO_UNICODE_TRANSLATION: return "a character of the text is made by no key";
    case ERROR_INVALID_PARAMETER: return "it is neither a menu nor a window holding a tree, a list, a toolbar or tabs";
    default: return "error " + std::to_string(error);
  }
}

// Declared ahead because key_of hands it what remains once the held keys are taken off.
bool key_named(const std::string& name, WPARAM* key);

// Names are stored in lower case, as key_named lowers the wanted name before comparing.
struct key_name {
  const char* name;
  WPARAM key;
};

// A key's name, with "shift+", "ctrl+" and "alt+" before it for the keys held meanwhile.
bool key_of(std::string name, WPARAM* key, UINT* modifiers) {
  *modifiers = 0;
  // Takes one held key off the front in each round. "ctrl+shift+F5" sets the control bit and
  // leaves "shift+F5", then sets the shift bit and leaves "F5", which has no plus and ends the
  // loop.
  for (;;) {
    std::string head;
    const std::size_t plus = name.find('+');
    // A plus at the very end separates nothing: "ctrl+" stops here whole, matches no key name and
    // is refused. *modifiers may already hold bits when the answer is false, so it counts only on
    // true.
    if (plus == std::string::npos || plus + 1 >= name.size()) break;
    for (char c : name.substr(0, plus)) head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == "shift") *modifiers |= win::ui::drive_shift;
    else if (head == "ctrl" || head == "control") *modifiers |= win::ui::drive_control;
    else if (head == "alt") *modifiers |= win::ui::drive_alt;
    else return false;
    name = name.substr(plus + 1);
  }
  return key_named(name, key);
}

bool key_named(const std::string& name, WPARAM* key) {
  static const key_name keys[] = {{"enter", VK_RETURN}, {"return", VK_RETURN}, {"esc", VK_ESCAPE},
                                  {"escape", VK_ESCAPE}, {"tab", VK_TAB},       {"space", VK_SPACE},
                                  {"backspace", VK_BACK}, {"delete", VK_DELETE}, {"up", VK_UP},
                                  {"down", VK_DOWN},     {"left", VK_LEFT},     {"right", VK_RIGHT},
                                  {"home", 0x24},        {"end", 0x23},         {"apps", VK_APPS}};
  std::string wanted;
  for (char c : name) wanted += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& k : keys)
    if (wanted == k.name) {
      *key = k.key;
      return true;
    }
  // The function keys have consecutive codes from 0x70: "f5" gives 0x74 and "f12" gives 0x7B,
  // while "f0" and "f13" are out of range. A lone "f" is too short for this branch and becomes the
  // letter below.
  if (wanted.size() >= 2 && wanted.size() <= 3 && wanted[0] == 'f') {
    const int n = std::atoi(wanted.c_str() + 1);
    if (n >= 1 && n <= 12) {
      *key = static_cast<WPARAM>(0x70 + n - 1);
      return true;
    }
  }
  // The virtual key code of a letter or digit is its upper-case ASCII code, so "a" and "A" both
  // give 0x41. A capital does not add shift by itself; that takes "shift+a".
  if (wanted.size() == 1 && std::isalnum(static_cast<unsigned char>(wanted[0]))) {
    *key = static_cast<WPARAM>(std::toupper(static_cast<unsigned char>(wanted[0])));
    return true;
  }
  return false;
}

// What an action reached, as described before it: a window that went away with it (a button that
// ends its dialog) is told as closed.
std::string after_action(HWND hwnd, const std::string& before) {
  return IsWindow(hwnd) ? describe(hwnd) : before + " (closed)";
}

// Goes to the error stream, so standard output carries only listings and the reports of actions
// that succeeded.
int failed(const std::string& what) {
  std::cerr << "ui: " << what << std::endl;
  return 1;
}

}  // namespace

// "list" is handled first because its WINDOW may be left out. The other commands share the check
// of their argument count and the search for the window, then each branch returns by itself; what
// reaches the end is "picture".
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);

  if (command == "list") {
    if (args.empty()) {
      for (HWND hwnd : top_level_windows()) {
        DWORD process = 0;
        GetWindowThreadProcessId(hwnd, &process);
        std::cout << handle_text(hwnd) << " process " << process << " " << narrow(class_of(hwnd)) << " \""
                  << narrow(shown_text(hwnd)) << "\"" << std::endl;
      }
      return 0;
    }
    if (args.size() != 1) return usage();
    HWND window = find_window(args[0]);
    if (!window) return failed("no shown window is \"" + args[0] + "\" (see ui list)");
    std::cout << describe(window) << std::endl;
    for (HWND control : controls_of(window)) {
      // Hidden controls are left out of the listing, though find_control still reaches them by id.
      if (!IsWindowVisible(control)) continue;
      std::cout << "  " << handle_text(control) << " id " << GetWindowLongPtrW(control, GWLP_ID) << " "
                << narrow(class_of(control)) << " \"" << narrow(shown_text(control)) << "\""
                << (IsWindowEnabled(control) ? "" : " (disabled)") << std::endl;
    }
    return 0;
  }

  const bool clicking = command == "click" || command == "right-click";
  const std::size_t wanted_args = clicking ? 2 : command == "type" ? 3 : command == "key" ? 2
                                  : command == "choose" ? 2 : command == "picture" ? 2 : 0;
  // An unknown command wants 0 arguments, so this one test refuses both a wrong name and a wrong
  // count. A text of several words must therefore be quoted in the shell to arrive as one
  // argument.
  if (!wanted_args || args.size() != wanted_args) return usage();
  HWND window = find_window(args[0]);
  if (!window) return failed("no shown window is \"" + args[0] + "\" (see ui list)");

  const UINT button = command == "right-click" ? win::ui::drive_right_button : 0;
  if (clicking || command == "type") {
    HWND control = find_control(window, args[1]);
    if (!control && clicking) {
      // No control shows the text: an item of the window's trees, lists or toolbars.
      const std::string where = describe(window);
      if (!win::ui::drive_choose(window, wide(args[1]), button)) {
        // Kept at once, before building the message can make calls that replace the last error.
        const DWORD error = GetLastError();
        // No such item, and no control here that could hold one, come to the same for the user:
        // the name matched nothing. Other errors mean that something was found but not reached,
        // and are told by why().
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_FOUND)
          return failed("window " + where + " has no control or item \"" + args[1] + "\" (see ui list WINDOW)");
        return failed(command + " on \"" + args[1] + "\" in " + where + ": " + why(error));
      }
      std::cout << (button ? "right-clicked" : "clicked") << " \"" << args[1] << "\" in " << after_action(window, where)
                << std::endl;
      return 0;
    }
    // Typing needs a real control; only clicks fall back to items.
    if (!control) return failed("window " + describe(window) + " has no control \"" + args[1] + "\" (see ui list WINDOW)");
    if (clicking) {
      const std::string what = describe(control);
      if (!win::ui::drive_click(control, button)) return failed(command + " on " + what + ": " + why(GetLastError()));
      std::cout << (button ? "right-clicked " : "clicked ") << after_action(control, what) << std::endl;
      return 0;
    }
    const std::wstring text = wide(args[2]);
    const std::string what = describe(control);
    if (!win::ui::drive_type(control, text)) return failed("typing into " + what + ": " + why(GetLastError()));
    std::cout << "typed " << text.size() << " characters into " << after_action(control, what) << std::endl;
    return 0;
  }
  if (command == "key") {
    WPARAM key = 0;
    UINT modifiers = 0;
    // A bad key name is refused before any input is made, so no held key is pressed halfway.
    if (!key_of(args[1], &key, &modifiers)) return usage();
    const std::string where = describe(window);
    if (!win::ui::drive_key(window, key, modifiers)) return failed("pressing " + args[1] + ": " + why(GetLastError()));
    std::cout << "pressed " << args[1] << " in " << after_action(window, where) << std::endl;
    return 0;
  }
  if (command == "choose") {
    // Described before the choice, since choosing an item normally destroys the menu that held it.
    const std::string where = describe(window);
    if (!win::ui::drive_choose(window, wide(args[1])))
      return failed("choosing \"" + args[1] + "\" in " + where + ": " + why(GetLastError()));
    std::cout << "chose \"" << args[1] << "\"" << (IsWindow(window) ? "" : " (" + where + " closed)") << std::endl;
    return 0;
  }
  // picture
  const std::string file = std::filesystem::absolute(args[1]).string();
  if (!win::ui::drive_picture(window, file)) return failed("the picture of " + describe(window) + ": " + why(GetLastError()));
  // The path was made absolute from the folder this command was started in, so the line tells
  // where the picture is without knowing that folder.
  std::cout << "pictured " << describe(window) << " in " << file << std::endl;
  return 0;
}
