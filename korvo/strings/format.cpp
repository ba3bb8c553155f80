// SafeFormat: printf-style formatting over typed arguments, and the HTTP status texts. The
// arguments carry their kinds, so a directive without a fitting argument is detected and
// reported instead of reading whatever lies on the stack.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "korvo/core/_alloc.h"
#include "korvo/strings/_str.h"

namespace korvo {

namespace {

// Widths and precisions beyond this are taken as a broken pattern rather than as a request for
// megabytes of padding.
constexpr int32_t kMaxField = 65535;

struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool alternate = false;
  int32_t width = -1;
  int32_t precision = -1;
  char conversion = 0;
};

class Formatter {
 public:
  Formatter(const std::string& pattern, const FormatArg* args, int32_t count)
      : pattern_(pattern), args_(args), count_(args == nullptr ? 0 : count) {}

  std::string Run() {
    std::string out;
    size_t i = 0;
    while (i < pattern_.size()) {
      char c = pattern_[i];
      if (c != '%') {
        size_t next = pattern_.find('%', i);
        if (next == std::string::npos) next = pattern_.size();
        out.append(pattern_, i, next - i);
        i = next;
        continue;
      }
      ++i;
      if (i < pattern_.size() && pattern_[i] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      Directive d = Parse(&i);
      Write(d, &out);
    }
    return out;
  }

 private:
  [[noreturn]] void Fail() const {
    throw EFormatError("Format \"" + pattern_ + "\" invalid or incompatible with argument");
  }

  const FormatArg& Next() {
    if (used_ >= count_) Fail();
    return args_[used_++];
  }

  int32_t Number(size_t* i) {
    if (*i < pattern_.size() && pattern_[*i] == '*') {
      ++*i;
      const FormatArg& a = Next();
      int64_t v;
      if (a.kind() == FormatArg::Kind::kSigned) {
        v = a.as_signed();
      } else if (a.kind() == FormatArg::Kind::kUnsigned && a.as_unsigned() <= kMaxField) {
        v = static_cast<int64_t>(a.as_unsigned());
      } else {
        Fail();
      }
      if (v > kMaxField || v < -kMaxField) Fail();
      return static_cast<int32_t>(v);
    }
    int32_t v = 0;
    while (*i < pattern_.size() && pattern_[*i] >= '0' && pattern_[*i] <= '9') {
      v = v * 10 + (pattern_[*i] - '0');
      if (v > kMaxField) Fail();
      ++*i;
    }
    return v;
  }

  Directive Parse(size_t* i) {
    Directive d;
    for (; *i < pattern_.size(); ++*i) {
      char c = pattern_[*i];
      if (c == '-') {
        d.left = true;
      } else if (c == '+') {
        d.plus = true;
      } else if (c == ' ') {
        d.space = true;
      } else if (c == '0') {
        d.zero = true;
      } else if (c == '#') {
        d.alternate = true;
      } else {
        break;
      }
    }
    if (*i < pattern_.size() &&
        (pattern_[*i] == '*' || (pattern_[*i] >= '1' && pattern_[*i] <= '9'))) {
      d.width = Number(i);
      if (d.width < 0) {  // a negative '*' width means left-justified, as in printf
        d.left = true;
        d.width = -d.width;
      }
    }
    if (*i < pattern_.size() && pattern_[*i] == '.') {
      ++*i;
      d.precision = Number(i);
      if (d.precision < 0) d.precision = -1;
    }
    // Length modifiers mean nothing here: the arguments know their own sizes.
    while (*i < pattern_.size() &&
           std::string_view("hlLqjzt").find(pattern_[*i]) != std::string_view::npos)
      ++*i;
    if (*i >= pattern_.size()) Fail();
    d.conversion = pattern_[(*i)++];
    return d;
  }

  static void Pad(const Directive& d, std::string_view body, std::string* out) {
    size_t width = d.width > 0 ? static_cast<size_t>(d.width) : 0;
    size_t fill = body.size() < width ? width - body.size() : 0;
    if (!d.left) out->append(fill, ' ');
    out->append(body);
    if (d.left) out->append(fill, ' ');
  }

  // Digits of the magnitude in the base, upper-case.
  static std::string Digits(uint64_t v, uint32_t base) {
    char buffer[72];
    int n = 0;
    do {
      buffer[n++] = "0123456789ABCDEF"[v % base];
      v /= base;
    } while (v != 0);
    std::string s;
    while (n > 0) s.push_back(buffer[--n]);
    return s;
  }

  void WriteInteger(const Directive& d, const FormatArg& a, std::string* out) {
    bool negative = false;
    uint64_t magnitude = 0;
    char conv = d.conversion;
    bool is_signed_conv = conv == 'd' || conv == 'i';
    switch (a.kind()) {
      case FormatArg::Kind::kSigned:
        if (is_signed_conv) {
          negative = a.as_signed() < 0;
          magnitude = negative ? 0 - static_cast<uint64_t>(a.as_signed())
                               : static_cast<uint64_t>(a.as_signed());
        } else {
          // As the unsigned number of the argument's own width.
          magnitude = static_cast<uint64_t>(a.as_signed());
          if (a.size() < 8) magnitude &= (uint64_t{1} << (8 * a.size())) - 1;
        }
        break;
      case FormatArg::Kind::kUnsigned:
        magnitude = a.as_unsigned();
        break;
      case FormatArg::Kind::kPointer:
        if (is_signed_conv) Fail();
        magnitude = a.as_unsigned();
        break;
      default:
        Fail();
    }
    uint32_t base = (conv == 'x' || conv == 'X') ? 16 : (conv == 'o' ? 8 : 10);
    std::string digits = Digits(magnitude, base);
    if (d.precision == 0 && magnitude == 0) digits.clear();
    if (d.precision > 0 && digits.size() < static_cast<size_t>(d.precision))
      digits.insert(0, static_cast<size_t>(d.precision) - digits.size(), '0');
    std::string prefix;
    if (negative) {
      prefix = "-";
    } else if (is_signed_conv && d.plus) {
      prefix = "+";
    } else if (is_signed_conv && d.space) {
      prefix = " ";
    }
    if (d.alternate && base == 16 && magnitude != 0) prefix += "0X";
    if (d.alternate && base == 8 && (digits.empty() || digits[0] != '0'))
      digits.insert(digits.begin(), '0');
    if (d.zero && !d.left && d.precision < 0 && d.width > 0) {
      size_t need = static_cast<size_t>(d.width);
      if (prefix.size() + digits.size() < need)
        digits.insert(0, need - prefix.size() - digits.size(), '0');
    }
    Pad(d, prefix + digits, out);
  }

  // Digits of a finite magnitude in the conversion's style, as printf writes them but with
  // '.' always: the C formatter would take the separator from the locale, which a host program
  // may have changed. std::to_chars is exact, so the digits are printf's digits.
  static std::string FloatDigits(double magnitude, char style, int32_t precision, bool alternate) {
    char buffer[400];  // 1e308 in fixed notation with up to 65535 decimals goes the long way
    auto convert = [&](std::chars_format format, int32_t digits) {
      std::string text;
      const std::to_chars_result r =
          std::to_chars(buffer, buffer + sizeof buffer, magnitude, format, digits);
      if (r.ec == std::errc()) return std::string(buffer, r.ptr);
      // Too long for the buffer: a precision far beyond what a double holds.
      text.resize(static_cast<size_t>(digits) + 400);
      const std::to_chars_result big =
          std::to_chars(text.data(), text.data() + text.size(), magnitude, format, digits);
      text.resize(static_cast<size_t>(big.ptr - text.data()));
      return text;
    };
    std::string text;
    if (style == 'f') {
      text = convert(std::chars_format::fixed, precision);
      if (alternate && precision == 0) text.push_back('.');
    } else if (style == 'e') {
      text = convert(std::chars_format::scientific, precision);
      if (alternate && precision == 0) text.insert(text.find('e'), 1, '.');
    } else {
      // %g: scientific when the exponent after rounding to P digits is below -4 or at least P,
      // else fixed with P - 1 - exponent decimals; trailing zeros go unless '#' keeps them.
      const int32_t p = precision == 0 ? 1 : precision;
      text = convert(std::chars_format::scientific, p - 1);
      const size_t e = text.find('e');
      const int32_t exponent = std::atoi(text.c_str() + e + 1);
      if (exponent >= -4 && exponent < p)
        text = convert(std::chars_format::fixed, p - 1 - exponent);
      if (alternate) {
        if (text.find('.') == std::string::npos) {
          const size_t at = text.find('e');
          text.insert(at == std::string::npos ? text.size() : at, 1, '.');
        }
      } else if (text.find('.') != std::string::npos) {
        const size_t at = text.find('e');
        const size_t mantissa_end = at == std::string::npos ? text.size() : at;
        size_t cut = mantissa_end;
        while (text[cut - 1] == '0') --cut;
        if (text[cut - 1] == '.') --cut;
        text.erase(cut, mantissa_end - cut);
      }
    }
    return text;
  }

  void WriteFloat(const Directive& d, const FormatArg& a, std::string* out) {
    if (a.kind() != FormatArg::Kind::kFloat) Fail();
    const double v = a.as_float();
    const char conv = d.conversion;
    const bool upper = conv == 'F' || conv == 'E' || conv == 'G';
    const char style = static_cast<char>(conv | 0x20);
    std::string sign;
    if (std::signbit(v)) {
      sign = "-";
    } else if (d.plus) {
      sign = "+";
    } else if (d.space) {
      sign = " ";
    }
    std::string body;
    const bool finite = std::isfinite(v);
    if (!finite) {
      body = std::isnan(v) ? "nan" : "inf";
    } else {
      body = FloatDigits(std::fabs(v), style, d.precision < 0 ? 6 : d.precision, d.alternate);
    }
    if (upper)
      for (char& c : body) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    // Zeros fill between the sign and the digits; infinities and NaN are filled with spaces.
    if (d.zero && !d.left && finite && d.width > 0) {
      const size_t need = static_cast<size_t>(d.width);
      if (sign.size() + body.size() < need) body.insert(0, need - sign.size() - body.size(), '0');
    }
    Pad(d, sign + body, out);
  }

  void Write(const Directive& d, std::string* out) {
    switch (d.conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        WriteInteger(d, Next(), out);
        return;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        WriteFloat(d, Next(), out);
        return;
      case 's': {
        const FormatArg& a = Next();
        std::string_view text;
        char one = 0;
        if (a.kind() == FormatArg::Kind::kText) {
          text = a.as_text();
        } else if (a.kind() == FormatArg::Kind::kChar) {
          one = a.as_char();
          text = std::string_view(&one, 1);
        } else {
          Fail();
        }
        if (d.precision >= 0 && text.size() > static_cast<size_t>(d.precision))
          text = text.substr(0, static_cast<size_t>(d.precision));
        Pad(d, text, out);
        return;
      }
      case 'c': {
        const FormatArg& a = Next();
        char one = 0;
        if (a.kind() == FormatArg::Kind::kChar) {
          one = a.as_char();
        } else if (a.kind() == FormatArg::Kind::kSigned) {
          one = static_cast<char>(static_cast<uint8_t>(static_cast<uint64_t>(a.as_signed())));
        } else if (a.kind() == FormatArg::Kind::kUnsigned) {
          one = static_cast<char>(static_cast<uint8_t>(a.as_unsigned()));
        } else {
          Fail();
        }
        Pad(d, std::string_view(&one, 1), out);
        return;
      }
      case 'p': {
        const FormatArg& a = Next();
        if (a.kind() != FormatArg::Kind::kPointer && a.kind() != FormatArg::Kind::kUnsigned) Fail();
        std::string digits = Digits(a.as_unsigned(), 16);
        size_t want = 2 * sizeof(void*);
        if (digits.size() < want) digits.insert(0, want - digits.size(), '0');
        Pad(d, digits, out);
        return;
      }
      default:
        Fail();
    }
  }

  const std::string& pattern_;
  const FormatArg* args_;
  int32_t count_;
  int32_t used_ = 0;
};

}  // namespace

std::string SafeFormatList(const std::string& pattern, const FormatArg* args, int32_t count) {
  std::string result;
  try {
    result = Formatter(pattern, args, count).Run();
  } catch (const std::exception& e) {
    result.clear();
    ReportException(&e, nullptr, std::string());
  }
  return result;
}

const HttpStatusText HttpStatusTexts[kHttpStatusCount] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
};

}  // namespace korvo
