/*
 * Formats one picture's report, either as a text table for a terminal or as one JSON object, from
 * the same PictureReport. Each rung's share of the source and bits per pixel are derived here, and
 * the optional SSIM, PSNR and Butteraugli columns appear only when scoring or Butteraugli was
 * asked for. targetSentence turns the search result into one sentence, used by both the text
 * output and the JSON "message". Names from outside pass through forEachCharacter, which splits
 * them into code points and stray bytes: jsonString escapes them for JSON and printable escapes
 * them for a terminal.
 */
#include "batch/report.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "graphics.h"

namespace ladder {

namespace {

// fmt must take exactly one double; the result is whatever snprintf fits into the 64-byte buffer.
std::string printf1(const char *fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// NaN when the source size is 0 or less. For example, a 250000-byte rung of a 1000000-byte source
// gives 0.25, which the text shows as 25.0%.
double share(const PictureReport &r, const Rung &rung)
{
    return r.sourceSize > 0 ? double(rung.size) / double(r.sourceSize) : std::nan("");
}

// Example: 100000 bytes at 1000x800 is 800000 bits over 800000 pixels, so 1.0. The result is NaN
// when either side is 0.
double bitsPerPixel(const PictureReport &r, const Rung &rung)
{
    const double pixels = double(r.width) * double(r.height);
    return pixels > 0 ? double(rung.size) * 8.0 / pixels : std::nan("");
}

// JSON has no NaN or infinity: both become null.
std::string jsonNumber(const char *fmt, double v)
{
    return std::isfinite(v) ? printf1(fmt, v) : "null";
}

std::string ssimText(double v) { return std::isnan(v) ? "n/a" : printf1("%.4f", v); }
std::string distanceText(double v) { return std::isnan(v) ? "n/a" : printf1("%.3f", v); }
// An infinite PSNR prints as "inf" rather than in printf's spelling.
std::string psnrText(double v)
{
    if (std::isnan(v))
        return "n/a";
    return std::isinf(v) ? "inf" : printf1("%.2f", v);
}

}  // namespace

std::string formatName(int code)
{
    switch (code) {
    case QZ_FORMAT_BMP: return "BMP";
    case QZ_FORMAT_JPEG: return "JPEG";
    case QZ_FORMAT_PNG: return "PNG";
    case QZ_FORMAT_TIFF: return "TIFF";
    case QZ_FORMAT_GIF: return "GIF";
    case QZ_FORMAT_WEBP: return "WebP";
    case QZ_FORMAT_PNM: return "PNM";
    case QZ_FORMAT_HEIC: return "HEIC";
    case QZ_FORMAT_AVIF: return "AVIF";
    case QZ_FORMAT_PCD: return "Photo CD";
    default: return "unknown";
    }
}

// bytes, when given, formats byte counts; otherwise they are plain integers. Criteria are joined
// in a fixed order, e.g. "target SSIM 0.95 and Butteraugli 1.5 within 50000 bytes".
std::string targetSentence(const PictureReport &r, const std::function<std::string(int64_t)> &bytes)
{
    const auto number = [&bytes](int64_t n) { return bytes ? bytes(n) : std::to_string(n); };
    const Target &t = r.target;
    const TargetResult &res = r.result;
    std::string want;
    if (t.hasSsim())
        want = "SSIM " + printf1("%.4g", t.minSsim);
    if (t.hasDistance())
        want += (want.empty() ? "" : " and ") + std::string("Butteraugli ") + printf1("%.4g", t.maxDistance);
    // A size limit on its own reads "at most N bytes"; after another criterion it reads " within N
    // bytes".
    if (t.hasSize())
        want += (want.empty() ? "at most " : " within ") + number(t.maxSize) + " bytes";
    // Takes size and scores from the last rung whose quality is q. SSIM is shown only when it is
    // not NaN, and Butteraugli only when valid().
    auto describe = [&](int q) {
        Rung rung;
        for (const Rung &x : r.rungs)
            if (x.quality == q)
                rung = x;
        std::string s = "quality " + std::to_string(q) + " (" + number(rung.size) + " bytes";
        if (!std::isnan(rung.ssim))
            s += ", SSIM " + ssimText(rung.ssim);
        if (rung.butteraugli.valid())
            s += ", Butteraugli " + distanceText(rung.butteraugli.maxNorm);
        return s + ")";
    };
    // A nonzero res.quality means a quality met every criterion; 0 means none did.
    if (res.quality)
        return "target " + want + ": " + describe(res.quality);
    std::string s = "target " + want + ": no quality from " + std::to_string(kMinQuality) + " to " +
                    std::to_string(kMaxQuality) + " meets it";
    // One reason per criterion: the quality that would satisfy that criterion alone, or, when the
    // result holds 0 for it, the statement that even the extreme quality fails.
    std::vector<std::string> why;
    if (t.hasSsim())
        why.push_back(res.lowestReachingSsim ? "SSIM " + printf1("%.4g", t.minSsim) + " needs " +
                                                   describe(res.lowestReachingSsim)
                                             : "even quality " + std::to_string(kMaxQuality) + " stays below SSIM " +
                                                   printf1("%.4g", t.minSsim));
    if (t.hasDistance())
        why.push_back(res.lowestWithinDistance ? "Butteraugli " + printf1("%.4g", t.maxDistance) + " needs " +
                                                     describe(res.lowestWithinDistance)
                                               : "even quality " + std::to_string(kMaxQuality) +
                                                     " stays above Butteraugli " + printf1("%.4g", t.maxDistance));
    if (t.hasSize())
        why.push_back(res.highestWithinSize ? number(t.maxSize) + " bytes allow at most " +
                                                  describe(res.highestWithinSize)
                                            : "even quality " + std::to_string(kMinQuality) + " is larger than " +
                                                  number(t.maxSize) + " bytes");
    // The first reason follows ": " and the rest follow "; ".
    for (size_t i = 0; i < why.size(); ++i)
        s += (i ? "; " : ": ") + why[i];
    return s;
}

std::string formatText(const PictureReport &r, bool score)
{
    std::string out = printable(r.file) + ": " + std::to_string(r.width) + "x" + std::to_string(r.height) + " " +
                      formatName(r.format) + ", " + std::to_string(r.sourceSize) + " bytes\n";
    if (r.keptMetadata)
        out += "  metadata: " + std::to_string(r.metadataBytes) + " bytes added to each rung" +
               (r.metadataKinds.empty() ? std::string(" (none found)") : " (" + r.metadataKinds + ")") +
               (r.metadataDropped.empty() ? std::string() : "; dropped: " + r.metadataDropped) + "\n";
    // The header's column widths must match the snprintf widths below, or the rows drift from
    // their headings.
    out += score ? "  quality        bytes    share      bpp    SSIM  PSNR dB" : "  quality        bytes    share      bpp";
    out += r.butteraugli ? " Butteraugli  3-norm\n" : "\n";
    for (const Rung &rung : r.rungs) {
        // The '*' marks the chosen rung only after a search; a failed search has quality 0, which
        // marks no rung.
        const bool chosen = r.searched && rung.quality == r.result.quality;
        char line[160];
        const double sh = share(r, rung), bpp = bitsPerPixel(r, rung);
        // The c_str() pointers of the printf1 temporaries stay valid until the whole snprintf call
        // ends.
        std::snprintf(line, sizeof line, "  %6d%c %12lld %7s%% %8s", rung.quality, chosen ? '*' : ' ',
                      static_cast<long long>(rung.size), std::isnan(sh) ? "n/a" : printf1("%.1f", sh * 100).c_str(),
                      std::isnan(bpp) ? "n/a" : printf1("%.3f", bpp).c_str());
        out += line;
        if (score) {
            std::snprintf(line, sizeof line, " %7s %8s", ssimText(rung.ssim).c_str(), psnrText(rung.psnr).c_str());
            out += line;
        }
        if (r.butteraugli) {
            std::snprintf(line, sizeof line, " %11s %7s", distanceText(rung.butteraugli.maxNorm).c_str(),
                          distanceText(rung.butteraugli.norm3).c_str());
            out += line;
        }
        out += "\n";
    }
    if (r.searched)
        out += "  " + targetSentence(r) + "\n";
    for (const std::string &w : r.written)
        out += "  wrote " + printable(w) + "\n";
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at p[i] (2 to 4) and its code
// point, or 0.
int utf8Sequence(const unsigned char *p, size_t n, size_t i, uint32_t &cp)
{
    const unsigned char c = p[i];
    // Lead bytes F0–F4 start four bytes, E0–EF three and C2–DF two. C0, C1 and F5 or higher never
    // start a sequence, which already rules out overlong two-byte forms.
    const int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || i + size_t(len) > n)
        return 0;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For example, E2 80 AE gives 0x2 << 12 | 0x00 << 6 | 0x2E = 0x202E.
    cp = c & (0x3F >> (len - 1));
    for (int k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, UTF-16 surrogates, and anything above 0x10FFFF.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

// What a terminal acts on or a reader cannot see: C0 and DEL, C1, the line
// and paragraph separators, and the bidirectional embeddings, overrides and
// isolates that can make a name read as another.
bool isControl(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string hexEscape(const char *fmt, uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, unsigned(v));
    return buf;
}

std::string shortEscape(uint32_t cp)
{
    switch (cp) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    default: return "";
    }
}

// Above every Unicode code point, so it cannot be mistaken for a real character.
constexpr uint32_t kNotUtf8 = 0xFFFFFFFF;

// Calls f(code point, its bytes) for each character of s, and f(kNotUtf8,
// the byte) for each byte that is not part of a well-formed UTF-8 sequence.
template <typename F>
void forEachCharacter(const std::string &s, F f)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = p[i];
        // utf8Sequence may have changed cp before failing, so a failed sequence resets it and
        // advances a single byte. The next byte is then tried as a new start.
        size_t len = cp < 0x80 ? 1 : size_t(utf8Sequence(p, n, i, cp));
        if (len == 0) {
            cp = kNotUtf8;
            len = 1;
        }
        f(cp, std::string_view(s).substr(i, len));
        i += len;
    }
}

}  // namespace

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    forEachCharacter(s, [&](uint32_t cp, std::string_view bytes) {
        if (cp == kNotUtf8)
            out += "\xEF\xBF\xBD";
        else if (cp == '"')
            out += "\\\"";
        else if (cp == '\\')
            out += "\\\\";
        else if (isControl(cp))
            out += shortEscape(cp).empty() ? hexEscape("\\u%04x", cp) : shortEscape(cp);
        else
            out += bytes;
    });
    return out + "\"";
}

std::string printable(const std::string &s)
{
    std::string out;
    forEachCharacter(s, [&](uint32_t cp, std::string_view bytes) {
        if (cp == kNotUtf8)
            out += hexEscape("\\x%02x", static_cast<unsigned char>(bytes[0]));
        else if (!isControl(cp))
            out += bytes;
        else if (!shortEscape(cp).empty())
            out += shortEscape(cp);
        else
            out += hexEscape(cp < 0x80 ? "\\x%02x" : "\\u%04x", cp);
    });
    return out;
}

// A failed report carries only file, ok, error, written and write_errors. Keys are written in a
// fixed order, with null in place of values that are absent.
std::string formatJson(const PictureReport &r, bool score)
{
    std::string o = "{\"file\": " + jsonString(r.file) + ", \"ok\": " + (r.ok ? "true" : "false");
    o += ", \"error\": " + (r.ok ? std::string("null") : jsonString(r.error));
    if (r.ok) {
        o += ", \"width\": " + std::to_string(r.width) + ", \"height\": " + std::to_string(r.height);
        o += ", \"format\": " + jsonString(formatName(r.format));
        o += ", \"source_size\": " + std::to_string(r.sourceSize);
        if (!r.note.empty())
            o += ", \"note\": " + jsonString(r.note);
        if (r.keptMetadata)
            o += ", \"metadata_bytes\": " + std::to_string(r.metadataBytes) +
                 ", \"metadata_dropped\": " + jsonString(r.metadataDropped);
        o += ", \"rungs\": [";
        for (size_t i = 0; i < r.rungs.size(); ++i) {
            const Rung &rung = r.rungs[i];
            o += i ? ", " : "";
            o += "{\"quality\": " + std::to_string(rung.quality) + ", \"size\": " + std::to_string(rung.size);
            // Any encoder other than QZ_ENCODER_SMALLER is reported as "standard".
            o += ", \"encoder\": " + std::string(rung.encoder == QZ_ENCODER_SMALLER ? "\"smaller\"" : "\"standard\"");
            o += ", \"progressive\": " + std::string(rung.progressive ? "true" : "false");
            o += ", \"share\": " + jsonNumber("%.6f", share(r, rung));
            o += ", \"bits_per_pixel\": " + jsonNumber("%.6f", bitsPerPixel(r, rung));
            if (score) {
                o += ", \"ssim\": " + jsonNumber("%.6f", rung.ssim);
                o += ", \"psnr\": " + jsonNumber("%.4f", rung.psnr);
            }
            if (r.butteraugli) {
                o += ", \"butteraugli_max\": " + jsonNumber("%.6f", rung.butteraugli.maxNorm);
                o += ", \"butteraugli_3norm\": " + jsonNumber("%.6f", rung.butteraugli.norm3);
            }
            o += "}";
        }
        o += "]";
        if (r.searched) {
            const Target &t = r.target;
            // max_size and min_ssim are always present, as null when unset, while max_distance is
            // written only when set.
            o += ", \"target\": {\"max_size\": " + (t.hasSize() ? std::to_string(t.maxSize) : "null");
            o += ", \"min_ssim\": " + (t.hasSsim() ? printf1("%.6g", t.minSsim) : "null");
            if (t.hasDistance())
                o += ", \"max_distance\": " + printf1("%.6g", t.maxDistance);
            o += ", \"met\": " + std::string(r.result.quality ? "true" : "false");
            o += ", \"quality\": " + (r.result.quality ? std::to_string(r.result.quality) : "null");
            if (t.hasSize())
                o += ", \"highest_within_size\": " +
                     (r.result.highestWithinSize ? std::to_string(r.result.highestWithinSize) : "null");
            if (t.hasSsim())
                o += ", \"lowest_reaching_ssim\": " +
                     (r.result.lowestReachingSsim ? std::to_string(r.result.lowestReachingSsim) : "null");
            if (t.hasDistance())
                o += ", \"lowest_within_distance\": " +
                     (r.result.lowestWithinDistance ? std::to_string(r.result.lowestWithinDistance) : "null");
            // Passes no byte formatter, so the message carries plain integer byte counts.
            o += ", \"message\": " + jsonString(targetSentence(r)) + "}";
        } else {
            o += ", \"target\": null";
        }
    }
    o += ", \"written\": [";
    for (size_t i = 0; i < r.written.size(); ++i)
        o += (i ? ", " : "") + jsonString(r.written[i]);
    o += "], \"write_errors\": [";
    for (size_t i = 0; i < r.writeErrors.size(); ++i)
        o += (i ? ", " : "") + jsonString(r.writeErrors[i]);
    return o + "]}";
}

}  // namespace ladder
