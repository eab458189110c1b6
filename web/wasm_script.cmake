# Writes the module's bytes as a classic script (base64 in one string), the
# one way a page opened from file:// gets them in Chromium.
# Called with -DWASM= -DSCRIPT= -DVARIABLE=
execute_process(COMMAND base64 -w0 "${WASM}" OUTPUT_VARIABLE encoded COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${SCRIPT}" "self.${VARIABLE} = \"${encoded}\";\n")
