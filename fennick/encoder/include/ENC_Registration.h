/* Makes the encoder filters known to the component factory. */
#ifndef ENC_REGISTRATION_H
#define ENC_REGISTRATION_H

/* Registers "H264VideoEncoder" and "audioEncoder"; calling it again is
 * harmless. */
void ENC_RegisterEncoderFilters();

#endif /* ENC_REGISTRATION_H */
