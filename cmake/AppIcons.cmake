# The application's theme icons: each PNG in icons/ (made by icons/generate) and the hicolor size
# folder it belongs in. The package installs them with icon.svg as the scalable one, the build
# tree stages them the same way, and the program carries them for a theme that lacks its icon.
set(TIDEWELL_THEME_ICONS
  16x16.png 16x16
  22x22.png 22x22
  24x24.png 24x24
  32x32.png 32x32
  48x48.png 48x48
  64x64.png 64x64
  128x128.png 128x128
  128x128@2x.png 256x256)
