Out feeding the ducks.
Reading a very long book.
Making a sandwich of great importance.
Watching the clouds go by.
Busy untangling headphone cables.
Gone for a walk around the block.
Polishing the moderator badge.
Looking for the other sock.
Counting sheep, very slowly.
Learning to juggle, back soon.
Testing the comfort of the sofa.
Checking whether the fridge light goes off.
