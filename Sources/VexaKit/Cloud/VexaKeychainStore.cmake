# Keychain items live in the Secret Service (gnome-keyring, KWallet) through libsecret.
pkg_check_modules(VEXA_KEYCHAIN_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(VexaKit PUBLIC PkgConfig::VEXA_KEYCHAIN_SECRET)
