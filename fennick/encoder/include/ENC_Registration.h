/* Makes the encoder filters known to the component factory. */
#ifndef ENC_REGISTRATION_H
#define ENC_REGISTRATION_H

/* Registers the encoder filters, the partner-SDK job wrapper and the
 * BexaMedia output session; calling it again is harmless. */
void ENC_RegisterEncoderFilters();

#endif /* ENC_REGISTRATION_H */
