#pragma once

// Adds the kinds that join the platform's four at start-up, in their order (PNG, JPEG,
// XYZ), and removes them again. Programs hold one TFormatsRegistration in main().
void RegisterStartupFormats();
void UnregisterStartupFormats();

class TFormatsRegistration {
public:
    TFormatsRegistration() { RegisterStartupFormats(); }
    ~TFormatsRegistration() { UnregisterStartupFormats(); }
    TFormatsRegistration(const TFormatsRegistration &) = delete;
    TFormatsRegistration &operator=(const TFormatsRegistration &) = delete;
};
