// The misbehaving sniffing helpers the unit tests' program can be started as
// (unit_main.cpp): the option that starts each.
#pragma once

namespace metahost {

inline constexpr char kGarbageSniffer[] = "--test-sniffer-garbage";              // malformed types
inline constexpr char kWrongSequenceSniffer[] = "--test-sniffer-wrong-sequence";  // another request's answer
inline constexpr char kSilentSniffer[] = "--test-sniffer-silent";                 // never answers
inline constexpr char kExitingSniffer[] = "--test-sniffer-exiting";               // exits at the first batch
inline constexpr char kNeverReadySniffer[] = "--test-sniffer-never-ready";        // never says it is ready
inline constexpr char kExitingAtStartSniffer[] = "--test-sniffer-exiting-at-start";  // exits before it is ready

inline constexpr const char* kMisbehavingSniffers[] = {kGarbageSniffer, kWrongSequenceSniffer, kSilentSniffer,
                                                       kExitingSniffer, kNeverReadySniffer, kExitingAtStartSniffer};

}  // namespace metahost
