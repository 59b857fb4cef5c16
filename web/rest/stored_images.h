// Stored images over REST (account pictures, domain and system logos and
// other pictures of the web interface, table "images") and the web
// version tag that changes with every stored image and web template, so
// that browsers fetch them anew. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// The largest image stored, and how many rows (categories times
// resolutions) one owner (an account, a domain, the system) may keep.
constexpr int REST_IMAGE_MAX_BYTES = 1 << 20;
constexpr int REST_IMAGE_MAX_ROWS = 16;

// web_version_tag = the first 4 bytes of md5(web_version_tag + text) in
// lower-case hex (8 digits). text describes the change: the stored image,
// a deleted image's category and resolution, a changed template's name.
void update_web_version_tag(const str& text);
// The type an image is served with: its stored type for PNG, JPEG, GIF
// and WebP, else "application/octet-stream" (sent as an attachment).
str image_served_type(const str& stored);
