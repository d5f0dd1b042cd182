// Fonts found by family name through fontconfig, opened once and kept for the run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/geometry.hpp"
#include "platform/surface.hpp"

typedef struct _TTF_Font TTF_Font;

namespace korvel {

class Font {
public:
    Font() = default;
    // Rendered width in pixels of a UTF-8 string.
    int measure(std::string_view utf8) const;
    // The distance from one line of text to the next.
    int line_skip() const;
    // Anti-aliased text in `color` on a transparent background; an empty text gives an empty Surface.
    Surface render(std::string_view utf8, Color color) const;
    int size() const { return size_; }
    bool valid() const { return font_ != nullptr; }

private:
    friend class Fonts;
    std::shared_ptr<TTF_Font> font_;
    int size_ = 0;
};

// The fonts of a run, each opened once and kept until the Fonts are destroyed (which must
// come before text rendering is shut down).
class Fonts {
public:
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // The installed font of `family` (fontconfig's best match; its default font when the
    // family is missing) at `size` pixels, bold or regular.
    // Throws std::runtime_error when no font at all can be opened.
    Font find(std::string_view family, int size, bool bold);

private:
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

// The file fontconfig picks for the family (exposed for diagnostics and tests).
std::string font_file_for(std::string_view family, bool bold, bool* has_bold_face = nullptr);

}  // namespace korvel
