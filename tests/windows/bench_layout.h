// The instruments run-wine.sh serves from bench.args, by COM number.
#pragma once

namespace velorn::winbench {

inline constexpr int kGatedCom = 3;  // "ACME,X1,123,1.0" + CR, at 9600 only
inline constexpr char kGatedIdn[] = "ACME,X1,123,1.0";
inline constexpr int kAnyRateCom = 5;  // "ACME,X2,9,2.1" + CR LF, at any rate
inline constexpr char kAnyRateIdn[] = "ACME,X2,9,2.1";
inline constexpr int kSilentCom = 7;  // reads, never answers
inline constexpr int kSilentCom2 = 8;
inline constexpr int kNoiseCom = 10;  // answers with bytes that are not text, at any rate
inline constexpr int kAbsentCom = 2;  // no instrument, no device
// Understands only "*IDN?" ended by LF, and ends its reply with LF; at 9600.
inline constexpr int kLfOnlyCom = 12;
// Runs 7O1 at 9600: a client set to another frame gets its reply misframed.
inline constexpr int kOddFrameCom = 13;

}  // namespace velorn::winbench
