// The program's resources: string bundle 1 (code page 850, ids 0 to 15)
// and menu 1 with its single item "~Snapshot", in their stored forms.
#pragma once
#include <cstddef>
#include <cstdint>

namespace glimpy {

inline constexpr size_t kStringTableSize = 168;
inline constexpr size_t kMenuTemplateSize = 26;
extern const uint8_t kStringTable[kStringTableSize];
extern const uint8_t kMenuTemplate[kMenuTemplateSize];
inline constexpr unsigned kSnapshotCommand = 1;

// Binds the resources to the window layer, as the resource compiler binds
// them to the executable.
void AttachResources();

}  // namespace glimpy
