// Number and angle texts: tests whether a text starts like a number or looks like
// an angle, a fast decimal reader with an exact fall-back to the C library, angle
// readers for degrees-minutes-seconds notations, digit grouping and printf
// formats for fixed-point numbers. Angles are decimal degrees, negative for south,
// west or a leading minus.
#pragma once

#include <cstdint>

// ---- tests ------------------------------------------------------------------

// 1 when the text, after any run of '-', '+', space and tab, begins with a digit.
int NumStartTest(const wchar_t* text);
// As NumStartTest, also for '.' followed by a digit.
int NumStartTestDot(const wchar_t* text);
// 1 when the text, after at most one sign and at most one '.', begins with a digit.
int NumStartTestSign(const wchar_t* text);
int NumStartTestA(const char* text);
// 1 for 1 to 399 characters that, without blanks and (allowSign) one leading
// sign, are one or more digits.
int NumIsInteger(const wchar_t* text, int allowSign);
// After blanks and one sign: 0 when no digit follows, else the index past the run.
int NumIntLength(const wchar_t* text);
// After any run of signs and blanks: 0 when no digit follows, else the index past
// the digits and at most one '.'.
int NumLength(const wchar_t* text);
// Value of the first (last) run of digits; 0 when there is none. Runs beyond the
// 32-bit range saturate.
int NumFirstInt(int32_t* value, const wchar_t* text);
int NumLastInt(int32_t* value, const wchar_t* text);
// Degrees-minutes-seconds with exactly two minute digits and at least two second digits.
int AngleIsDms(const wchar_t* text);
// DDDMMSS[.s]: at least 5 digits, tens of minutes and of seconds below 6.
int AngleIsPacked(const wchar_t* text);
// MM'SS or MMmSS, hemisphere letter and sign optional.
int AngleIsMinSec(const wchar_t* text);

// ---- readers ----------------------------------------------------------------

// Spaces, one sign, decimal digits; no digits give 0. Wraps like 32-bit arithmetic.
int32_t NumParseInt(const wchar_t* text);
// Fast path for up to 7 fraction digits, the C library's conversion otherwise.
double NumParseDouble(const wchar_t* text);
// As NumParseDouble with ',' accepted as the decimal point and up to 9 fraction
// digits on the fast path.
double NumParseDoubleComma(const wchar_t* text);
// 0 when the text does not match the notation.
double AngleParseDms(const wchar_t* text);
double AngleParsePacked(const wchar_t* text);
double AngleParseMinSec(const wchar_t* text);
// AngleParseDms when AngleIsDms holds, else NumParseDouble.
double AngleParse(const wchar_t* text);
// The console notation (degree sign 186 or 248): 0 when NumStartTestDot fails;
// else 1 with the degrees (or NumParseDouble of the text) in *degrees.
int AngleParseConsole(double* degrees, const wchar_t* text);

// ---- writers ----------------------------------------------------------------

// Decimal with a blank before each group of three digits: 1234567 -> "1 234 567".
// out holds 16 (NumGroup) or 28 (NumGroup64) characters.
void NumGroup(wchar_t* out, int32_t value);
void NumGroup64(wchar_t* out, int64_t value);
// "%" ["+"] [width] "." decimals "f".
void NumFormatSpec(wchar_t* out, int plus, int width, int decimals);
