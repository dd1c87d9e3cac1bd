// Command lines of the peer tools the tests compare our output with.
#pragma once

namespace testkit {

// The Picard command with JVM options for short runs (client compiler,
// serial collector): a default JVM on a machine of many cores takes several
// times as long on a small fixture. More JVM options (-Xmx1g), then the tool
// and its options follow.
constexpr const char* PICARD = "PicardCommandLine -XX:TieredStopAtLevel=1 -XX:+UseSerialGC";

}  // namespace testkit
