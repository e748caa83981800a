// placeholder until the display loop tests are written
