/* Makes the transforms known to the component factory. */
#ifndef TX_REGISTRATION_H
#define TX_REGISTRATION_H

/* Registers the constructor of every transformType this library builds;
 * calling it again is harmless. */
void TX_RegisterTransforms();

#endif /* TX_REGISTRATION_H */
