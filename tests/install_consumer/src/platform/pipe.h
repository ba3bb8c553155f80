// The consumer's own header of the same name as one of korvo's: korvo must never pick it up.
#error "a consumer's own platform/pipe.h was taken for korvo's"
