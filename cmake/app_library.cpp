// libapp.so is made of the application modules; this file only gives the target a source.
