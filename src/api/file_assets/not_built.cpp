// Every body of this area is written; new placeholders would go here.
