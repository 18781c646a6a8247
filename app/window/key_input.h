#pragma once
// What a key press means to a number field before the field sees it.
//
// A number field lets nothing reach it without passing its key filter, so every
// key that types (letters, digits, Enter, Escape, Backspace, control characters
// such as Ctrl+C, Ctrl+V, Ctrl+X) is turned into its Windows-1252 character
// first; keys that only move the cursor pass; Qt's clipboard and undo shortcuts
// that have no character (Shift+Insert, Ctrl+Insert, Shift+Delete, Ctrl+Delete)
// and keys held with Alt or Meta, which type nothing, are blocked.
//
//   "a"               -> Characters {'a'}
//   Ctrl+C            -> Characters {'\x03'}
//   Enter             -> Characters {'\r'}
//   "€"               -> Characters {'\x80'}
//   "日"              -> Characters {nullopt}   (not in Windows-1252)
//   Left, Shift+End   -> Passes
//   Shift+Insert      -> Blocked
//   Alt+5             -> Blocked

#include <optional>
#include <vector>

#include <QKeyEvent>

namespace tavelo::window {

struct KeyMeaning {
  enum class Kind { Characters, Passes, Blocked } kind = Kind::Passes;
  // For Characters: the typed characters; nullopt for one outside Windows-1252.
  std::vector<std::optional<char>> characters;
};

KeyMeaning meaningOfKeyPress(const QKeyEvent& event);

}  // namespace tavelo::window
