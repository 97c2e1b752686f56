# Sourced by the benchmark scripts: the icon file their writes take, one 16-colour 32x32 image
# (its 40-byte header starting with the 20 bytes every 32x32 write looks for) filled with 0x77.
sig='\x28\x00\x00\x00\x20\x00\x00\x00\x40\x00\x00\x00\x01\x00\x04\x00\x00\x00\x00\x00'
write_new_icon() { # FILE
    {
        printf '\x00\x00\x01\x00\x01\x00'
        printf '\x20\x20\x10\x00\x01\x00\x04\x00\xe8\x02\x00\x00\x16\x00\x00\x00'
        printf "$sig"
        head -c 724 /dev/zero | tr '\0' '\167'
    } >"$1"
}
