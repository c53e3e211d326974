// The Plug and Play identities of the Corvane boards: the hardware ids their driver package
// (package/pnp/corvane.inf) lists and the two setup classes the boards' driver keys live in.
// The INF must list every id of the table exactly as written here (a test checks it).
#pragma once

#include <cstddef>

namespace tarnwick::installer {

// PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss. Entry 0 is the id given to a device node created
// without a board ("Load driver with no devices present").
inline constexpr std::size_t kHardwareIdCount = 12;
inline constexpr const char* kHardwareIds[kHardwareIdCount] = {
    "PCI\\VEN_7A4E&DEV_0101&SUBSYS_01017A4E",  // Corvane 2E1
    "PCI\\VEN_7A4E&DEV_0101&SUBSYS_01027A4E",  // Corvane 2E1, CompactPCI
    "PCI\\VEN_7A4E&DEV_0102&SUBSYS_01017A4E",  // Corvane 4E1
    "PCI\\VEN_7A4E&DEV_0102&SUBSYS_01027A4E",  // Corvane 4E1, CompactPCI
    "PCI\\VEN_7A4E&DEV_0103&SUBSYS_01017A4E",  // Corvane 2T1
    "PCI\\VEN_7A4E&DEV_0103&SUBSYS_01027A4E",  // Corvane 2T1, CompactPCI
    "PCI\\VEN_7A4E&DEV_0104&SUBSYS_01017A4E",  // Corvane 4T1
    "PCI\\VEN_7A4E&DEV_0104&SUBSYS_01027A4E",  // Corvane 4T1, CompactPCI
    "PCI\\VEN_7A4E&DEV_0105&SUBSYS_01017A4E",  // Corvane 24 analog
    "PCI\\VEN_7A4E&DEV_0105&SUBSYS_01027A4E",  // Corvane 24 analog, CompactPCI
    "PCI\\VEN_7A4E&DEV_0106&SUBSYS_01017A4E",  // Corvane 48 analog
    "PCI\\VEN_7A4E&DEV_0106&SUBSYS_01027A4E",  // Corvane 48 analog, CompactPCI
};

// Class A: the setup class "Tarnwick Hardware", which the boards share with the maker's other
// products; removal deletes only the boards' driver keys in it. The package installs into it.
inline constexpr const char* kSharedClassGuid = "{7A4E0C1A-3B52-4F1D-9E07-5C2B8D41A6F0}";
// Class B: the boards' own class of earlier packages; removal deletes it whole.
inline constexpr const char* kBoardsClassGuid = "{7A4E0C1B-6D29-4B8E-A3F4-1E9C07D25B38}";

}  // namespace tarnwick::installer
