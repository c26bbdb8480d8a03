// The misbehaving sniffing helpers the unit tests' program can be started as
// (unit_main.cpp): the option that starts each; and a child that tells what
// it was started with.
#pragma once

namespace metahost {

inline constexpr char kGarbageSniffer[] = "--test-sniffer-garbage";              // malformed types
inline constexpr char kWrongSequenceSniffer[] = "--test-sniffer-wrong-sequence";  // another request's answer
inline constexpr char kSilentSniffer[] = "--test-sniffer-silent";                 // never answers
inline constexpr char kExitingSniffer[] = "--test-sniffer-exiting";               // exits at the first batch
inline constexpr char kNeverReadySniffer[] = "--test-sniffer-never-ready";        // never says it is ready
inline constexpr char kExitingAtStartSniffer[] = "--test-sniffer-exiting-at-start";  // exits before it is ready

// Writes to its channel the descriptors it has open and what its standard input is, then exits.
inline constexpr char kDescribingChild[] = "--test-child-describing";

inline constexpr const char* kMisbehavingSniffers[] = {kGarbageSniffer, kWrongSequenceSniffer, kSilentSniffer,
                                                       kExitingSniffer, kNeverReadySniffer, kExitingAtStartSniffer};

}  // namespace metahost
