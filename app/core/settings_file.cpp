// Placeholder: replaced by the settings file implementation.
#include "app/core/settings_file.h"
namespace tavelo {
void LoadSettings() {}
void SaveSettings() {}
}  // namespace tavelo
