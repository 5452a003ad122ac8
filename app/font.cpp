/*
 * Finds a TrueType file and opens it through SDL_ttf, which must already be initialised. A list of
 * fixed candidates is tried in order, and the first that opens is returned in bold. Only when the
 * whole list has failed is the system asked, through the Windows folder or through fontconfig
 * depending on the build. The names tried are collected along the way, so that a complete failure
 * can be reported in one line before null is returned.
 */
#include "app/font.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fontconfig/fontconfig.h>
#include <unistd.h>
#endif

namespace {

// The program's own folder, with a trailing separator; empty when unknown.
std::string program_folder()
{
    std::vector<char> path(4096);
#ifdef _WIN32
    DWORD length = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
    // A path that does not fit is cut and the buffer size returned, so a length of 4096 counts as
    // failure.
    if (length == 0 || length >= path.size())
        return std::string();
    std::string program(path.data(), length);
    const size_t slash = program.find_last_of("\\/");
#else
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without an error and adds no terminating null, so a full buffer is
    // rejected and the string is built from the length.
    if (length <= 0 || size_t(length) >= path.size())
        return std::string();
    std::string program(path.data(), size_t(length));
    const size_t slash = program.rfind('/');
#endif
    // The separator is kept, so a file name can be appended directly: "/opt/game/run" gives
    // "/opt/game/".
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

#ifdef _WIN32
// arial.ttf in the system's Fonts folder.
std::string system_font(std::string& where)
{
    char windows[MAX_PATH];
    UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    where = std::string(windows, length) + "\\Fonts\\" + FONT_FILE;
    return where;
}
#else
// The file of the system's Liberation Sans, or failing it Arial, regular
// upright face, as fontconfig knows them; of several versions, the newest.
std::string system_font(std::string& where)
{
    where = "fontconfig (Liberation Sans, Arial)";
    // A configuration of its own, read afresh, and gone after the look-up.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return std::string();
    std::string found;
    for (const char* family : {"Liberation Sans", "Arial"}) {
        FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, FC_WEIGHT, FcTypeInteger,
                                            FC_WEIGHT_REGULAR, FC_SLANT, FcTypeInteger, FC_SLANT_ROMAN,
                                            nullptr);
        FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FONTVERSION, nullptr);
        FcFontSet* fonts = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
        int newest = -1;
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            FcChar8* file = nullptr;
            int index = 0, version = 0;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
            FcPatternGetInteger(fonts->fonts[i], FC_FONTVERSION, 0, &version);
            // Only face 0 qualifies, because TTF_OpenFont opens a file's first face. Starting from
            // -1 lets a font without a version, counted as 0, still be chosen; on equal versions
            // the first one stays.
            if (index == 0 && version > newest) {
                newest = version;
                // The name belongs to the font set, so it is copied before the set is destroyed
                // below.
                found = reinterpret_cast<const char*>(file);
            }
        }
        if (fonts)
            FcFontSetDestroy(fonts);
        if (objects)
            FcObjectSetDestroy(objects);
        if (pattern)
            FcPatternDestroy(pattern);
        // Arial is looked up only when no Liberation Sans was found.
        if (!found.empty())
            break;
    }
    FcConfigDestroy(config);
    return found;
}
#endif

}  // namespace

TTF_Font* open_game_font(int size)
{
    std::vector<std::string> places = {FONT_FILE};
    const std::string folder = program_folder();
    // Without a known folder, the joined name would only repeat the working-folder attempt.
    if (!folder.empty()) {
        places.push_back(folder + FONT_FILE);
#ifdef QUINDORA_PROGRAM_TO_DATA
        places.push_back(folder + QUINDORA_PROGRAM_TO_DATA "/" + FONT_FILE);
#endif
    }
    std::string looked;
    for (const std::string& place : places) {
        if (TTF_Font* font = TTF_OpenFont(place.c_str(), size)) {
            TTF_SetFontStyle(font, TTF_STYLE_BOLD);
            return font;
        }
        looked += (looked.empty() ? "" : ", ") + place;
    }
    std::string system_place;
    // system_place is filled in even when fontconfig finds nothing, so the message can still say
    // where the search went.
    const std::string system_file = system_font(system_place);
    if (!system_file.empty())
        if (TTF_Font* font = TTF_OpenFont(system_file.c_str(), size)) {
            TTF_SetFontStyle(font, TTF_STYLE_BOLD);
            return font;
        }
    std::fprintf(stderr, "Quindora: cannot open the font \"%s\" (looked in: %s, %s); the game runs without its texts\n",
                 FONT_FILE, looked.c_str(), system_place.empty() ? "the system's fonts" : system_place.c_str());
    return nullptr;
}
