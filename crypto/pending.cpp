// Stand-ins for the crypto library until it is built: nothing left.
