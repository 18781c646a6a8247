#pragma once
// The program's message boxes drawn by Qt: modal, centred on the screen.
//
//   QtMessageBoxes boxes;
//   platform::setMessageBoxes(&boxes);
//   platform::messageBoxes().askConfirm("Enregistrer les modifications ?");
//     -> "Confirm" box with "&Yes", "&No", "Cancel"; closing it answers Cancel

#include "platform/message_boxes.h"

namespace tavelo::window {

class QtMessageBoxes final : public platform::MessageBoxes {
 public:
  void showPlain(std::string_view text) override;
  platform::BoxAnswer askConfirm(std::string_view text) override;
  void showErrorReport(std::string_view text) override;
  void showFatal(std::string_view text) override;
};

}  // namespace tavelo::window
